#include "subcomandos.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <functional>
#include <mutex>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

#include "agendar.hpp"
#include "cliente.hpp"
#include "comum/estado_lido.hpp"
#include "comum/arquivo.hpp"
#include "comum/json.hpp"
#include "comum/pastas.hpp"
#include "comum/tempo.hpp"
#include "comum/texto.hpp"
#include "contexto.hpp"
#include "diagnostico.hpp"
#include "entrada.hpp"
#include "numeros.hpp"
#include "plataforma/arquivo_novo.hpp"
#include "plataforma/console.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/threads.hpp"
#include "registro.hpp"
#include "segredo/ambiente.hpp"
#include "segredo/cofre.hpp"
#include "segredo/redacao.hpp"
#include "status.hpp"

namespace uvo::ferramenta {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string_view texto_de_uso =
    "uso: uvo-p3-ferramenta ruido [linhas_por_s] | eco | statusline <porta> <aba> | contexto <porta> <aba> | "
    "cabecalho-mcp <conta> | agendar ...\n";

namespace {

constexpr int saida_padrao = 1;
constexpr int erro_padrao = 2;

// O vigia ligado: uma thread com dono que espera o prazo ou a parada. O fluxo normal o para e o
// junta antes de sair; o próprio vigia, quando o prazo vence, sai sem se juntar.
struct Vigia {
    std::mutex trava;
    std::condition_variable sinal;
    bool parado = false;
    plataforma::ThreadComDono thread;
};
Vigia& vigia() {
    static Vigia v;
    return v;
}
thread_local bool na_vigia = false;
// Sem vigia ligado (a linha de status usa o alarme) o fim não toca no vigia.
bool vigia_ligado = false;

// Espera `espera` ou a parada; true quando o prazo venceu.
bool prazo_vencido(std::chrono::milliseconds espera) {
    na_vigia = true;
    auto& v = vigia();
    std::unique_lock g(v.trava);
    return !v.sinal.wait_for(g, espera, [&] { return v.parado; });
}

[[noreturn]] void terminar(int codigo) {
    parar_vigia();
    plataforma::encerrar_processo(codigo);
}

// Impressão comum: uma falha para a ferramenta com um relatório no erro padrão e código 1.
void imprimir(int fd, std::string_view texto) {
    if (auto r = escrever_tudo(fd, texto); !r) {
        std::string msg = std::string("uvo-p3-ferramenta: falha ao escrever na ") +
                          (fd == saida_padrao ? "saída padrão" : "saída de erro") + ": " + r.error() + "\n";
        plataforma::escrever_com_prazo(erro_padrao, msg, 1000ms);
        terminar(1);
    }
}

[[noreturn]] void erro_de_uso_do_agendar(const std::string& mensagem) {
    imprimir(erro_padrao, mensagem + "\n" + std::string(texto_de_uso_do_agendar) + "\n");
    terminar(2);
}

// Cria o marcador só quando a pasta de trabalho já existe e é nossa (ela não é criada aqui); um
// marcador ou um link no lugar conta como existente.
bool criar_marcador(std::uint16_t porta, std::uint32_t aba) {
    return plataforma::criar_marca_na_pasta_privada(
        texto_da_pasta_de_trabalho(), "statusline-" + std::to_string(porta) + "-" + std::to_string(aba) + ".marca");
}

std::string corpo_de(const std::optional<Json>& valor) {
    if (!valor || valor->is_null()) return {};
    return escrever_compacto(*valor);
}

// Buffer de 16384 bytes na frente da saída padrão (ruido): uma falha ao passar o buffer cheio
// adiante é ignorada, mas fica lembrada para o próximo esvaziamento explícito.
class SaidaBufferizada {
public:
    void escrever(std::string_view dados) {
        if (buf_.size() + dados.size() > capacidade) despejar();
        if (dados.size() >= capacidade) {
            if (!escrever_tudo(saida_padrao, dados)) falhou_ = true;
            return;
        }
        buf_.append(dados);
    }
    bool esvaziar() {
        despejar();
        bool ok = !falhou_;
        falhou_ = false;
        return ok;
    }

private:
    static constexpr std::size_t capacidade = 16384;
    void despejar() {
        if (buf_.empty()) return;
        if (!escrever_tudo(saida_padrao, buf_)) falhou_ = true;
        buf_.clear();
    }
    std::string buf_;
    bool falhou_ = false;
};

}  // namespace

std::string linha_do_vigia(std::uint64_t segundos, std::span<const std::string> argumentos) {
    std::string juntos;
    for (std::size_t i = 1; i < argumentos.size() && i <= 3; ++i) {
        if (i > 1) juntos += ' ';
        juntos += argumentos[i];
    }
    return "prazo de " + std::to_string(segundos) + " s estourado: " + juntos;
}

void parar_vigia() {
    if (na_vigia || !vigia_ligado) return;
    auto& v = vigia();
    {
        std::lock_guard g(v.trava);
        v.parado = true;
    }
    v.sinal.notify_all();
    v.thread.juntar();
    // Um vigia ligado depois disso espera o prazo dele de novo.
    std::lock_guard g(v.trava);
    v.parado = false;
}

void vigia_de_prazo(std::uint64_t segundos, std::vector<std::string> argumentos, std::chrono::milliseconds espera) {
    if (!prazo_vencido(espera)) return;
    log_da_ferramenta(linha_do_vigia(segundos, argumentos));
    // _exit: não espera a saída padrão, que a thread principal pode estar segurando.
    terminar(0);
}

namespace {
// Quem não responde a tempo, seja pelo vigia ou pelo prazo de leitura, ouve o mesmo texto.
constexpr std::string_view kUvoNaoRespondeu = "o UVO não respondeu: nada foi agendado nem mudado\n";
}  // namespace

void vigia_do_agendar(std::chrono::milliseconds espera) {
    if (!prazo_vencido(espera)) return;
    plataforma::escrever_com_prazo(erro_padrao, kUvoNaoRespondeu, 1000ms);
    terminar(1);
}

namespace {
void ligar_vigia(std::function<void()> corpo) {
    parar_vigia();
    auto t = plataforma::ThreadComDono::iniciar("vigia", 0, std::move(corpo));
    if (!t) {
        imprimir(erro_padrao, "uvo-p3-ferramenta: não deu para iniciar o vigia: " + t.error() + "\n");
        terminar(1);
    }
    vigia().thread = std::move(*t);
    vigia_ligado = true;
}
}  // namespace

void iniciar_vigia_de_prazo(std::uint64_t segundos, const std::vector<std::string>& argumentos) {
    ligar_vigia([segundos, argumentos] { vigia_de_prazo(segundos, argumentos, std::chrono::milliseconds(segundos * 1000)); });
}

namespace {

// O que o tratador do alarme escreve, preparado antes de armar: ele só usa chamadas que valem
// dentro de um sinal (nada de memória nova, nada de travas).
struct LinhaDoAlarme {
    std::string pasta;  // a pasta de trabalho
    std::string texto;  // a linha do vigia, já no formato do log
};
const LinhaDoAlarme* linha_do_alarme = nullptr;

// Como o log_da_ferramenta: a pasta de trabalho criada e conferida (nossa, privada, não link) e a
// linha "ms texto" numa escrita só; qualquer falha só perde a linha. Depois, código 0.
extern "C" void ao_vencer_o_alarme(int) {
    const LinhaDoAlarme& l = *linha_do_alarme;
    if (::mkdir(l.pasta.c_str(), 0700) == 0 || errno == EEXIST) {
        const int pasta = ::open(l.pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (pasta >= 0 && ::fstat(pasta, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 077) == 0) {
            const int fd = ::openat(pasta, "ferramenta.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                timespec ts{};
                std::uint64_t ms = 0;
                if (::clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0)
                    ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
                char linha[4096];
                char digitos[24];
                std::size_t n = 0, k = 0;
                do digitos[k++] = static_cast<char>('0' + ms % 10);
                while ((ms /= 10) != 0);
                while (k > 0) linha[n++] = digitos[--k];
                linha[n++] = ' ';
                const std::size_t cabe = std::min(l.texto.size(), sizeof linha - n - 1);
                for (std::size_t i = 0; i < cabe; ++i) linha[n++] = l.texto[i];
                linha[n++] = '\n';
                (void)!::write(fd, linha, n);
                ::close(fd);
            }
        }
        if (pasta >= 0) ::close(pasta);
    }
    ::_exit(0);
}

}  // namespace

void armar_alarme_de_prazo(std::uint64_t segundos, std::span<const std::string> argumentos) {
    static LinhaDoAlarme linha;
    linha.pasta = texto_da_pasta_de_trabalho();
    linha.texto = texto_para_o_log(linha_do_vigia(segundos, argumentos));
    linha_do_alarme = &linha;
    struct sigaction sa {};
    sa.sa_handler = ao_vencer_o_alarme;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    ::alarm(static_cast<unsigned>(segundos));
}

namespace {

// A entrada passou do teto: nada é enviado; a mensagem no erro padrão, a linha no registro e código 1.
[[noreturn]] void entrada_grande_demais(std::string_view subcomando, std::uint32_t aba) {
    log_da_ferramenta(std::string(subcomando) + " aba=" + std::to_string(aba) + ": entrada acima de " +
                      std::to_string(kTetoDaEntrada) + " bytes, recusada");
    imprimir(erro_padrao, mensagem_da_entrada_grande());
    terminar(1);
}

}  // namespace

void statusline(std::uint16_t porta, std::uint32_t aba) {
    auto lida = ler_primeiro_json(0);
    if (lida.passou_do_teto) entrada_grande_demais("statusline", aba);
    auto& status = lida.valor;
    auto corpo = corpo_de(status);
    auto post = postar_rapido(porta, "/status/" + std::to_string(aba), corpo);
    if (criar_marcador(porta, aba))
        log_da_ferramenta("statusline aba=" + std::to_string(aba) + " porta=" + std::to_string(porta) +
                          " post=" + descrever_resultado(post) + " bytes=" + std::to_string(corpo.size()));
    imprimir(saida_padrao, status ? texto_do_status(*status) : std::string());
    terminar(0);
}

void contexto(std::uint16_t porta, std::uint32_t aba) {
    auto lida = ler_primeiro_json(0);
    if (lida.passou_do_teto) entrada_grande_demais("contexto", aba);
    auto& hook = lida.valor;
    auto corpo = corpo_de(hook);
    // O SessionStart leva à página o id da sessão: um UVO cheio (503) ganha mais uma chance.
    auto post = postar_rapido(porta, "/hook/" + std::to_string(aba), corpo, prazos_do_post_rapido, std::chrono::seconds(1));

    auto texto_de = [&](const char* chave, const char* padrao) -> std::string {
        if (hook && hook->is_object())
            if (auto v = hook->find(chave); v != hook->end() && v->is_string()) return v->get<std::string>();
        return padrao;
    };
    std::string cwd = texto_de("cwd", ".");

    std::string slug, origem;
    if (auto remoto = remoto_do_git(cwd)) {
        slug = slug_seguro_do_remoto(*remoto);
        if (!slug.empty()) origem = origem_do_remoto(remoto_para_mostrar(*remoto));
    }
    if (slug.empty()) {
        slug = slug_da_pasta(cwd);
        origem = origem_da_pasta();
    }

    std::string source = texto_de("source", "?");
    bool tem_token = texto_do_ambiente("UVO_TOKEN").has_value();
    log_da_ferramenta("contexto aba=" + std::to_string(aba) + " porta=" + std::to_string(porta) +
                      " post=" + descrever_resultado(post) + " source=" + source + " slug=" + slug +
                      " token=" + (tem_token ? "sim" : "não"));

    auto rotinas = texto_das_rotinas(caminho_da_ferramenta_citado());
    imprimir(saida_padrao, saida_do_contexto(texto_do_contexto(slug, origem, rotinas)));
    terminar(0);
}

void cabecalho_mcp(const std::string& conta) {
    auto credencial = segredo::ler_do_cofre(segredo::alvo_do_conector(conta));
    if (!credencial) {
        imprimir(erro_padrao, "o conector do Vastel não está ligado na conta " + conta +
                                  ": ligue pela aba Conectores do UVO\n");
        terminar(1);
    }
    Json cabecalhos = Json::object();
    cabecalhos["Authorization"] = "Bearer " + credencial->segredo;
    if (auto fora = segredo::ler_token_de_fora()) {
        cabecalhos["CF-Access-Client-Id"] = fora->first;
        cabecalhos["CF-Access-Client-Secret"] = fora->second;
    }
    imprimir(saida_padrao, escrever_compacto(cabecalhos));
    terminar(0);
}

void agendar(std::span<const std::string> argumentos) {
    ligar_vigia([] { vigia_do_agendar(); });
    auto opcoes = ler_opcoes_do_agendar(argumentos);
    if (!opcoes) erro_de_uso_do_agendar(opcoes.error());
    std::optional<std::string> entrada;
    if (!opcoes->tem_acao && opcoes->pedido.contains("quando") && !opcoes->tem_pedido) entrada = ler_tudo(0, limite_do_pedido);
    auto pedido = completar_criacao(std::move(*opcoes), std::move(entrada));
    if (!pedido) erro_de_uso_do_agendar(pedido.error());
    // Um --quando que o UVO recusaria é recusado aqui, com o mesmo texto: nada vai até ele.
    if (auto recusa = recusa_do_quando(*pedido, deslocamento_local_min(agora_ms()))) {
        imprimir(erro_padrao, *recusa + "\n");
        terminar(1);
    }

    auto porta = ler_numero_do_ambiente("UVO_PORTA");
    auto aba = ler_numero_do_ambiente("UVO_ABA");
    if (!porta || !aba || *porta > std::numeric_limits<std::uint16_t>::max()) {
        imprimir(erro_padrao,
                 "esta sessão não está rodando dentro do UVO (faltam UVO_PORTA e UVO_ABA): não há onde agendar\n");
        terminar(1);
    }
    auto resposta = cliente_local(static_cast<std::uint16_t>(*porta), "/agendar/" + std::to_string(*aba),
                                  escrever_compacto(*pedido));
    if (!resposta) {
        if (resposta.error().prazo_esgotado) imprimir(erro_padrao, kUvoNaoRespondeu);
        else
            imprimir(erro_padrao, "não deu para falar com o UVO (" + resposta.error().mensagem +
                                      "): nada foi agendado nem mudado\n");
        terminar(1);
    }
    auto lida = ler_resposta_do_agendar(*resposta);
    if (lida.ok) {
        imprimir(saida_padrao, lida.texto + "\n");
        terminar(0);
    }
    imprimir(erro_padrao, lida.texto + "\n");
    terminar(1);
}

void eco() {
    bool terminal = plataforma::eh_terminal(0);
    if (terminal) (void)plataforma::entrada_em_modo_cru(0);
    imprimir(saida_padrao, cabecalho_do_eco());
    // Sem terminal na entrada não há o que ecoar: como a leitura do console que falha.
    if (!terminal) terminar(1);
    std::string pendente;
    char buf[2048];
    for (;;) {
        auto n = plataforma::ler_alguns(0, buf, sizeof buf);
        if (!n || *n == 0) terminar(1);
        pendente.append(buf, *n);
        // Um caractere cortado entre duas leituras espera pela próxima em vez de virar U+FFFD.
        auto guardar = resto_utf8_incompleto(pendente);
        std::string_view pronto(pendente.data(), pendente.size() - guardar);
        if (pronto.empty()) continue;
        auto linha = linha_do_eco(utf8_com_perdas(pronto));
        pendente.erase(0, pendente.size() - guardar);
        imprimir(saida_padrao, linha);
    }
}

void ruido(std::uint64_t linhas_por_s) {
    auto pausa = pausa_do_ruido(linhas_por_s);
    SaidaBufferizada saida;
    for (std::uint64_t n = 1;; ++n) {
        saida.escrever(linha_do_ruido(n));
        if (n % 40 == 0) saida.escrever(redesenho_do_ruido(n));
        if (pausa) {
            if (!saida.esvaziar()) terminar(0);
            std::this_thread::sleep_for(*pausa);
        } else if (n % 64 == 0) {
            if (!saida.esvaziar()) terminar(0);
        }
    }
}

void despachar_subcomando(int argc, char** argv) {
    plataforma::ignorar_sigpipe();
    // Sem janela aqui: um arquivo de estado que não se lê (o cofre, as variáveis do acesso de fora)
    // é dito na saída de erro, uma vez.
    definir_ouvinte_de_avisos([](const AvisoDeEstado& a) {
        imprimir(erro_padrao, "uvo-p3-ferramenta: " + a.arquivo + " não se lê (" + a.motivo + ")\n");
    });
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (!utf8_valido(a)) {
            imprimir(erro_padrao, "uvo-p3-ferramenta: o argumento " + std::to_string(i) +
                                      " não é texto Unicode válido\n");
            terminar(1);
        }
        args.push_back(std::move(a));
    }
    const std::string nome = args.size() >= 2 ? args[1] : std::string();
    if (args.size() < 2 || !(nome == "eco" || nome == "ruido" || nome == "agendar" || nome == "contexto" ||
                             nome == "statusline" || nome == "cabecalho-mcp")) {
        imprimir(erro_padrao, texto_de_uso);
        terminar(2);
    }
    if (nome == "eco") eco();
    if (nome == "ruido") {
        std::uint64_t lps = 0;
        if (args.size() > 2) lps = ler_decimal(args[2], std::numeric_limits<std::uint64_t>::max()).value_or(0);
        ruido(lps);
    }
    if (nome == "agendar") agendar(std::span<const std::string>(args).subspan(2));
    if (nome == "contexto") {
        iniciar_vigia_de_prazo(14, args);
        auto pa = porta_e_aba(args);
        contexto(pa.porta, pa.aba);
    }
    if (nome == "statusline") {
        armar_alarme_de_prazo(5, args);
        auto pa = porta_e_aba(args);
        statusline(pa.porta, pa.aba);
    }
    iniciar_vigia_de_prazo(10, args);
    cabecalho_mcp(args.size() > 2 ? args[2] : std::string("principal"));
}

}  // namespace uvo::ferramenta
