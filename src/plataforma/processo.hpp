#pragma once
// Processos filhos fora das abas (logout, sonda de uso, git...): vetor de argumentos, nunca um
// shell; ambiente explícito; pasta de trabalho; canos, o dispositivo nulo ou o herdado; no filho
// só os descritores 0–2, sinais no padrão e máscara vazia.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::plataforma {

// Descritor de arquivo com dono: fecha quando sai de cena.
class Descritor {
public:
    Descritor() = default;
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() { fechar(); }
    Descritor(Descritor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Descritor& operator=(Descritor&& o) noexcept;
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int soltar() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void fechar();

private:
    int fd_ = -1;
};

// Lê até `n` bytes (0 = fim do arquivo); repete quando interrompido. Erro: texto do sistema.
std::expected<std::size_t, std::string> ler_alguns(int fd, char* destino, std::size_t n);
// Um aviso de parada (eventfd) para leitores presos num `read`: depois de `sinalizar`, toda
// `ler_ou_parar` com ele volta com 0, agora e nas seguintes.
class Parada {
public:
    // Erro: o texto do sistema.
    static std::expected<Parada, std::string> criar();
    void sinalizar() const;
    // Espera a parada até `prazo`; true quando ela foi sinalizada.
    bool esperar(std::chrono::milliseconds prazo) const;
    int fd() const { return fd_.fd(); }

private:
    explicit Parada(Descritor fd) : fd_(std::move(fd)) {}
    Descritor fd_;
};

// Como `ler_alguns`, mas volta com 0 quando `parada` (o descritor de uma `Parada`) foi sinalizada;
// com dados e parada juntos, os dados vêm primeiro.
std::expected<std::size_t, std::string> ler_ou_parar(int fd, int parada, char* destino, std::size_t n);
// Escreve tudo, repetindo escritas parciais e interrompidas. Um cano fechado do outro lado
// vira o erro EPIPE, sem SIGPIPE para o processo. Num descritor sem bloqueio, espera caber; com
// `parada` (o descritor de uma `Parada`) sinalizada, desiste com "escrita parada".
std::expected<void, std::string> escrever_tudo(int fd, std::string_view dados, int parada = -1);

// Ambiente de um filho: entradas "NOME=valor" em bytes, na ordem em que chegaram.
class AmbienteDoFilho {
public:
    // O ambiente do processo, com as variáveis que o programa mudou só para si
    // (`mudar_so_para_o_programa`) de volta ao que eram.
    static AmbienteDoFilho do_processo();

    void definir(std::string_view nome, std::string_view valor);
    void remover(std::string_view nome);
    // Tira toda variável cujo nome o predicado aceita.
    void remover_se(const std::function<bool(std::string_view nome)>& pred);
    std::optional<std::string_view> valor(std::string_view nome) const;
    const std::vector<std::string>& entradas() const { return entradas_; }

private:
    std::vector<std::string> entradas_;
};

// Muda (nullopt: tira) a variável `nome` no ambiente do programa, guardando o valor de antes para
// os filhos (`AmbienteDoFilho::do_processo`). Só antes de existir outra thread.
void mudar_so_para_o_programa(const std::string& nome, const std::optional<std::string>& valor);

enum class Fluxo { nulo, cano, herdar };

struct Comando {
    // Caminho do executável: sem busca no PATH. Relativo conta a partir da pasta atual do
    // programa (não da `pasta` do filho).
    std::filesystem::path programa;
    std::vector<std::string> argumentos;  // depois do argv[0]
    std::optional<std::string> argv0;     // padrão: o próprio `programa`
    std::optional<AmbienteDoFilho> ambiente;     // nullopt: o do processo, como está
    std::filesystem::path pasta;          // vazia: a atual
    Fluxo entrada = Fluxo::nulo;
    Fluxo saida = Fluxo::nulo;
    Fluxo erro = Fluxo::nulo;
    bool nova_sessao = false;  // setsid: sem terminal de controle, grupo próprio (pgid = pid)
    // Com `nova_sessao`: 0–2 são este terminal, aberto no filho depois do setsid (vira o terminal
    // de controle); `entrada`, `saida` e `erro` são ignorados.
    std::optional<std::filesystem::path> terminal;
    // Descritores passados ao filho como 3, 4, … (os outros não passam).
    std::vector<int> extras;
};

// Por que um filho não começaria numa pasta: ela não existe (ou não se acha), não é uma pasta
// (seguindo links), ou o usuário não pode entrar nela e listá-la. `erro`: o errno do sistema. Sem
// permissão de passar por uma pasta do caminho conta como `sem_acesso`.
enum class PastaImpedida { nao_existe, nao_e_pasta, sem_acesso };
struct ImpedimentoDaPasta {
    PastaImpedida motivo;
    int erro;
};
std::expected<void, ImpedimentoDaPasta> conferir_pasta_de_trabalho(const std::filesystem::path& pasta);

struct Termino {
    std::optional<int> codigo;  // saiu por conta própria
    std::optional<int> sinal;   // morto por um sinal
    bool sucesso() const { return codigo && *codigo == 0; }
};

// Um filho iniciado. Os métodos podem ser chamados de threads diferentes (ex.: uma espera,
// outra mata). O pid nunca é sinalizado depois de colhido, então não acerta um pid reusado.
// Soltar um filho ainda vivo fecha os canos do lado de cá e o entrega ao colhedor (uma thread só,
// para todos), que o colhe quando ele acabar, sem deixar zumbi.
class Processo {
public:
    static std::expected<Processo, std::string> iniciar(const Comando& comando);

    Processo(Processo&&) noexcept;
    Processo& operator=(Processo&&) noexcept;
    ~Processo();

    int pid() const;

    // Lados do pai dos canos pedidos (vazios depois de tomados, ou se não houver cano).
    Descritor tomar_entrada();
    Descritor tomar_saida();
    Descritor tomar_erro();

    // Sem esperar: nullopt enquanto o filho corre.
    std::expected<std::optional<Termino>, std::string> tentar_esperar();
    std::expected<Termino, std::string> esperar();
    // Espera até `prazo`; nullopt se o filho ainda corre.
    std::expected<std::optional<Termino>, std::string> esperar_por(std::chrono::milliseconds prazo);

    // SIGKILL (ou outro sinal) só no filho; nada quando ele já foi colhido.
    std::expected<void, std::string> matar();
    std::expected<void, std::string> sinalizar(int sinal);
    // O grupo inteiro do filho (só faz sentido com `nova_sessao`); nada depois de colhido.
    std::expected<void, std::string> matar_grupo();

    struct Estado;

private:
    explicit Processo(std::unique_ptr<Estado> e);
    std::unique_ptr<Estado> e_;
};

// Quantos filhos soltos o colhedor ainda espera acabar.
std::size_t filhos_soltos_por_colher();

// Colhe, sem bloquear, o filho `pid` que não foi iniciado por `Processo` (um órfão adotado pelo
// programa, colhedor de órfãos) quando ele já terminou. true: colhido. Quem chama confere antes que
// o pid é de um adotado (os filhos da GLib, na sessão do programa, nunca passam por aqui).
bool colher_se_adotado(int pid);
// Se `pid` é um filho iniciado por `Processo` e ainda não colhido (tem dono que espera por ele).
bool iniciado_por_processo(int pid);

// O pid deste processo.
int id_do_processo();

// Caminho completo do programa em execução.
std::expected<std::filesystem::path, std::string> caminho_do_programa();

}  // namespace uvo::plataforma
