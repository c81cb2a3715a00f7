#pragma once
// O estado que a pessoa guarda (rotinas, sessões a reabrir, pastas confiáveis, cofre em arquivo,
// identidade do Vastel, variáveis do acesso de fora, o .claude.json das contas) é lido por um
// caminho só: sem travar numa FIFO, recusando o que não é arquivo comum e parando num teto por
// tipo de arquivo. O que não se lê é guardado antes de qualquer gravação por cima, e a janela é
// avisada uma vez de qual arquivo, por quê e onde ficou a cópia.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvo {

// Tetos por tipo de arquivo: muito acima do que um uso real escreve, e longe de encher a memória.
inline constexpr std::uint64_t kTetoDasRotinas = 32ull << 20;
inline constexpr std::uint64_t kTetoDoRetomar = 8ull << 20;
inline constexpr std::uint64_t kTetoDosConfiaveis = 8ull << 20;
inline constexpr std::uint64_t kTetoDoCofre = 8ull << 20;
inline constexpr std::uint64_t kTetoDaIdentidade = 1ull << 20;
inline constexpr std::uint64_t kTetoDoAmbiente = 1ull << 20;
// O .claude.json cresce com os projetos e o histórico de cada um.
inline constexpr std::uint64_t kTetoDoEstadoDoClaude = 128ull << 20;

struct ErroDeEstado {
    bool nao_existe = false;  // o arquivo (ou uma pasta do caminho) não existe
    std::string texto;        // o motivo, em português ou o texto do sistema
};

// Lê o arquivo inteiro. Abre com O_NONBLOCK | O_CLOEXEC, seguindo links (um link para um arquivo
// comum, como os dos dotfiles, vale), e confere no arquivo aberto que é um arquivo comum de no
// máximo `teto` bytes. Pasta: o texto do sistema (EISDIR); FIFO, dispositivo ou soquete: "não é um
// arquivo comum (…)"; maior que o teto: "tem mais de N MiB, o limite deste arquivo".
std::expected<std::string, ErroDeEstado> ler_estado(const std::filesystem::path& caminho, std::uint64_t teto);

// Quantas cópias de um mesmo arquivo ficam ao lado (arquivos comuns): passando disso, saem as
// mais velhas, nunca a da versão que acabou de ser guardada.
inline constexpr std::size_t kMaximoDeCopias = 5;

// Põe de lado o próprio arquivo que não se lê (renomeia a entrada: link, pasta, FIFO ou arquivo
// ficam como estão). Vai para `copia` quando esse nome está livre, senão para o mesmo nome com a
// hora antes da extensão. Um arquivo comum igual, byte a byte, a uma cópia que já está ao lado não
// fica duas vezes: sai do caminho e a resposta é a cópia que já havia. Devolve onde ficou. Erro: o
// texto do sistema.
std::expected<std::filesystem::path, std::string> por_de_lado(const std::filesystem::path& caminho,
                                                              const std::filesystem::path& copia);

// Uma cópia do arquivo que não se lê, para um arquivo que outro programa pode regravar (o
// .claude.json, que o Claude Code reescreve): o original fica onde está. Grava `bytes` (os bytes
// julgados ilegíveis) ou, sem eles, copia o arquivo comum como está (até o tamanho dele ao começar,
// com os buracos: ver copiar_conteudo), num temporário ao lado que vira `copia` (ou o nome com a
// hora, como em por_de_lado) sem trocar o que já estiver lá. Modo 0600. O temporário nasce de novo a cada cópia: o que sobrou com o nome dele (um link, um arquivo)
// sai sem ser seguido; uma pasta fica, e a cópia não se faz. Uma versão igual a uma cópia que já
// está ao lado (de outra execução, até; comparadas por um resumo lido aos pedaços, de qualquer
// tamanho) não é copiada de novo: a resposta é essa cópia. A cópia de um arquivo leva o registro
// da versão dele (dispositivo, inode, tamanho, horas), e a mesma versão é reconhecida por ele sem
// ler nada. Devolve onde ficou. Erro: o texto do sistema (o temporário não fica).
std::expected<std::filesystem::path, std::string> copiar_de_lado(const std::filesystem::path& caminho,
                                                                 const std::string* bytes,
                                                                 const std::filesystem::path& copia);

// O que muda quando o arquivo muda (dispositivo, inode, tamanho, horas de modificação e de mudança).
struct MarcaDeArquivo {
    std::uint64_t dispositivo = 0, inode = 0, tamanho = 0;
    std::int64_t modificado_ns = 0, mudado_ns = 0;
    bool comum = false;  // arquivo comum (links seguidos)
    bool operator==(const MarcaDeArquivo&) const = default;
};
// Nada quando o caminho não existe ou não se consulta.
std::optional<MarcaDeArquivo> marca_do_arquivo(const std::filesystem::path& caminho);

// Aviso à janela de um arquivo de estado que não se lê.
struct AvisoDeEstado {
    std::string arquivo;  // o caminho, como texto
    std::string motivo;
    std::string copia;  // onde ficou a cópia; vazio: o arquivo ficou no lugar, sem nada gravado por cima
};

// O evento que leva o aviso à página.
inline constexpr std::string_view kEventoEstadoIlegivel = "estado-ilegivel";

// {"arquivo":…,"copia":… ou null,"motivo":…,"texto":…}: texto é a frase pronta para a pessoa.
std::string json_do_aviso(const AvisoDeEstado& aviso);

// Conta ao ouvinte (a janela) uma vez por arquivo e motivo nesta execução. Sem ouvinte, só guarda.
void avisar_estado(AvisoDeEstado aviso);

// Quem recebe os avisos (a janela, ou a saída de erro na ferramenta). Pode ser chamado de qualquer
// thread; o ouvinte roda na thread de quem avisa.
void definir_ouvinte_de_avisos(std::function<void(const AvisoDeEstado&)> ouvinte);

// Os avisos dados nesta execução (no máximo os 32 primeiros), para uma página que chega depois.
std::vector<AvisoDeEstado> avisos_de_estado();

// Arquivos que não se leram nem puderam ser postos de lado: nenhuma gravação passa por cima deles.
void proteger_estado(const std::filesystem::path& caminho, std::string motivo);

// Antes de gravar por cima de `caminho`: o que está lá e não se lê (marcado na leitura, ou que não
// é arquivo comum) vai para o lado (`copia`, ver por_de_lado) e a janela é avisada. Não lê o
// conteúdo. Erro quando não deu para pôr de lado: nada deve ser gravado.
std::expected<void, std::string> preparar_gravacao(const std::filesystem::path& caminho,
                                                   const std::filesystem::path& copia);

// Para os testes: esquece avisos e proteções.
void esquecer_avisos_de_estado();

}  // namespace uvo
