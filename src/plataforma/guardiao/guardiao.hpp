#pragma once
// O guardião de uma aba: o executável uvo-p3-guardiao, ao lado do uvo-p3, entre o programa e o
// filho da aba. Colhedor de órfãos (PR_SET_CHILD_SUBREAPER) da árvore da aba, como o tini e o
// catatonit nos contêineres: tudo o que nasce na aba, mesmo o que troca de ambiente e de sessão
// (`env -i setsid cmd &`), fica debaixo dele. Quando a aba fecha, ou o programa some (o cano de
// controle fecha), ele mata tudo o que está debaixo dele e sai; na ordem de acabar, menos o que o
// programa mandou poupar (os programas com janela).
//
// Só libc e libstdc++ (nada de GTK nem GLib): começa em um ou dois milissegundos.
//
// O protocolo, pelos descritores que o programa lhe passa:
// - 0–2: os do filho (os canos da aba canalizada; o nulo na de terminal, cujo filho abre o pty);
// - 3 (controle, o guardião lê): o pedido, um u32 com o tamanho e os textos terminados em NUL:
//   terminal ("" sem pty), pasta ("" a atual), programa (caminho absoluto), argv0 e os argumentos;
//   depois, as ordens (`Mensagem`). O fim do cano vale como a ordem de acabar;
// - 4 (notícias, o guardião escreve): `Mensagem`s.
// O filho roda com o ambiente do guardião, numa sessão própria (com o terminal, se houver, como o
// de controle e como 0–2), sinais no padrão, máscara vazia e só 0–2 abertos.
#include <cstdint>

namespace uvo::plataforma::guardiao {

inline constexpr const char* kExecutavel = "uvo-p3-guardiao";
inline constexpr int kControle = 3;
inline constexpr int kNoticias = 4;

// Tamanho fixo, menor que PIPE_BUF: cada uma vai inteira num cano.
struct Mensagem {
    char tipo = 0;
    char reservado[3] = {};
    std::int32_t valor = 0;
};
static_assert(sizeof(Mensagem) == 8);

// Ordens do programa.
inline constexpr char kSinalizar = 's';  // `valor`: o sinal para o filho (nada depois de colhido)
inline constexpr char kAcabar = 'e';     // matar tudo o que está debaixo do guardião e sair
// `valor`: um pid debaixo do guardião que a ordem de acabar deixa de pé, com os descendentes (o
// programa com janela que a aba abriu). Sobrando só eles, o guardião sai e eles vão para o colhedor
// acima dele (o programa, ou o init).
inline constexpr char kPoupar = 'p';
// Notícias do guardião.
inline constexpr char kIniciado = 'P';   // `valor`: o pid do filho
inline constexpr char kFalhou = 'E';     // `valor`: o errno do início (nada foi iniciado)
inline constexpr char kTerminou = 'T';   // `valor`: o estado de espera do filho (waitpid)
inline constexpr char kLimpo = 'F';      // nada ficou debaixo do guardião (fora os poupados); ele sai em seguida

// O corpo do executável; o código de saída.
int rodar();

}  // namespace uvo::plataforma::guardiao
