// Uso dos limites do plano: um `claude` sem interface por conta, perguntado com `get_usage`.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "comum/arquivo.hpp"
#include "comum/escrita_json.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/tempo.hpp"
#include "comum/texto.hpp"
#include "plataforma/threads.hpp"
#include "lib/localizador/localizador.hpp"
#include "lib/contas/contas.hpp"
#include "lib/contas/interno.hpp"

namespace uvo::contas {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Passed to each probe through --settings, by way of the file that gravar_uso_sem_hooks writes, so
// that asking for usage does not set off the hooks configured for the account.
constexpr std::string_view kSemHooks = R"({ "disableAllHooks": true })";
// The reader takes one line as one message, and the request likewise ends in a newline. The
// request_id here must stay equal to the one eh_linha_de_resposta compares, or every answer would
// be ignored.
constexpr std::string_view kPedidoDeUso =
    R"({"request":{"skip_behaviors":true,"subtype":"get_usage"},"request_id":"uvo-uso","type":"control_request"})"
    "\n";
constexpr std::string_view kSemClaude = "o Claude Code não está instalado nesta máquina";
// Uma linha sem fim maior que isto é descartada inteira: a memória não cresce com lixo.
constexpr std::size_t kLinhaMaxima = 4 * 1024 * 1024;

std::string erro_uso_sem_resposta() { return "o claude não respondeu o uso"; }

// Canal de uma mensagem só, do leitor para quem pergunta.
struct Canal {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Json> resposta;
    bool fechado = false;

    // The first message wins: once the channel is closed, by an earlier message or by fechar,
    // later ones are dropped.
    void enviar(Json v) {
        {
            std::lock_guard g(m);
            if (fechado) return;
            resposta = std::move(v);
            fechado = true;
        }
        cv.notify_all();
    }
    // Leaves resposta untouched, so an answer already sent can still be received after the reader
    // ends.
    void fechar() {
        {
            std::lock_guard g(m);
            fechado = true;
        }
        cv.notify_all();
    }
    // A resposta, ou nada quando o prazo passou ou o leitor acabou sem responder.
    std::optional<Json> receber(std::chrono::milliseconds prazo) {
        std::unique_lock g(m);
        // The predicate covers both spurious wakeups and an answer that arrived before the wait
        // began. After a timeout resposta is still empty and the caller gets nothing.
        cv.wait_for(g, prazo, [&] { return fechado; });
        return resposta;
    }
};

// Accepts only a line shaped like
// {"type":"control_response","response":{"request_id":"uvo-uso",...}}. The id sits inside the
// inner object, not at the top level. Every type is checked before access, so other stream
// messages simply give false.
bool eh_linha_de_resposta(const Json& v) {
    if (!v.is_object()) return false;
    auto tipo = v.find("type");
    if (tipo == v.end() || !tipo->is_string() || tipo->get_ref<const std::string&>() != "control_response") return false;
    auto resp = v.find("response");
    if (resp == v.end() || !resp->is_object()) return false;
    auto id = resp->find("request_id");
    return id != resp->end() && id->is_string() && id->get_ref<const std::string&>() == "uvo-uso";
}

// Uma troca em curso: o claude e a parada da leitora. A leitora e a vigia a dividem.
struct Sonda {
    plataforma::Processo filho;
    plataforma::Parada parada;
};

// O dono das leitoras e vigias das trocas: quem pergunta volta logo e elas ficam com ele, que as
// junta quando acabam (a cada sonda nova) e, ao encerrar, acorda a leitora e mata o claude para
// juntá-las sem esperar o prazo da vigia.
class DonoDasSondas {
public:
    DonoDasSondas() {
        // O colhedor dos filhos é usado quando uma sonda acaba: construído antes, destruído depois.
        (void)plataforma::filhos_soltos_por_colher();
    }
    ~DonoDasSondas() { encerrar(); }

    // Called once for the reader and once for the watcher, so the same probe may be listed twice.
    // The list holds weak pointers: the threads' closures keep the probe alive, and entries whose
    // probe is gone are pruned on each call. Registering comes before the thread starts, so
    // encerrar can already reach the probe of a thread that has just begun.
    std::expected<void, std::string> iniciar(std::string nome, const std::shared_ptr<Sonda>& sonda,
                                             std::function<void()> corpo) {
        {
            std::lock_guard g(trava_);
            std::erase_if(sondas_, [](const std::weak_ptr<Sonda>& s) { return s.expired(); });
            sondas_.push_back(sonda);
        }
        return threads_.iniciar(std::move(nome), 0, std::move(corpo));
    }

    // Signalling wakes a reader blocked on the pipe and killing the child ends the watcher's wait;
    // without both, the join below could last until the watcher's limit. The join runs after
    // trava_ is released, so the lock is not held while threads finish.
    void encerrar() {
        {
            std::lock_guard g(trava_);
            for (auto& s : sondas_) {
                if (auto viva = s.lock()) {
                    viva->parada.sinalizar();
                    (void)viva->filho.matar();
                }
            }
            sondas_.clear();
        }
        threads_.juntar_todas();
    }

    // Joins the finished threads first, so the count leaves them out.
    std::size_t guardadas() {
        threads_.juntar_acabadas();
        return threads_.guardadas();
    }

private:
    std::mutex trava_;
    std::vector<std::weak_ptr<Sonda>> sondas_;
    plataforma::GrupoDeThreads threads_;
};

DonoDasSondas& dono_das_sondas() {
    static DonoDasSondas d;
    return d;
}

// Owns the read end of the claude's output and closes it on leaving. The stop descriptor is only
// borrowed: the closure that calls this holds the probe, which keeps it open.
void ler_respostas_uso(plataforma::Descritor saida, std::shared_ptr<Canal> canal, int parada) {
    std::string linha;
    bool descartando = false;
    char buf[8192];
    bool enviado = false;
    // Returns false only for a line that is not valid UTF-8, which ends the whole reading.
    // Malformed JSON and unrelated messages are skipped. After the answer is sent, lines are still
    // consumed, so the child does not block on a full pipe while it finishes.
    auto tratar = [&](std::string_view l) -> bool {
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!utf8_valido(l)) return false;
        if (enviado) return true;
        auto v = ler_json(l, 256);
        if (!v || !eh_linha_de_resposta(*v)) return true;
        canal->enviar((*v)["response"]);
        enviado = true;
        return true;
    };
    for (bool seguir = true; seguir;) {
        auto n = plataforma::ler_ou_parar(saida.fd(), parada, buf, sizeof buf);
        if (!n || *n == 0) break;
        std::string_view pedaco(buf, *n);
        // A read may hold part of a line or several. With "ab" kept in linha and "c\nde" arriving,
        // "abc" goes to tratar, then "de" is kept for the next read. Only text closed by a newline
        // is handled.
        while (!pedaco.empty()) {
            auto nl = pedaco.find('\n');
            if (nl == std::string_view::npos) {
                if (!descartando) {
                    linha.append(pedaco);
                    // From here until the next newline everything is thrown away; the newline
                    // itself clears descartando and normal reading resumes with the following
                    // line.
                    if (linha.size() > kLinhaMaxima) {
                        linha.clear();
                        descartando = true;
                    }
                }
                break;
            }
            if (!descartando) {
                linha.append(pedaco.substr(0, nl));
                if (!tratar(linha)) {
                    seguir = false;
                    break;
                }
            }
            linha.clear();
            descartando = false;
            pedaco.remove_prefix(nl + 1);
        }
    }
    saida.fechar();
    // Wakes receber at once when the output ended without an answer, instead of letting it wait
    // out its deadline.
    canal->fechar();
}

// Acorda na hora quando o filho acaba (ou é morto por quem encerra as sondas).
void vigiar_uso(plataforma::Processo& filho, PrazosDoUso prazos) {
    // The child gets up to vigia_vezes waits of vigia_intervalo: 10 waits of 500 ms would give it
    // 5 s. An exit or a failed wait returns early; otherwise it is killed and then waited for, so
    // it is reaped.
    for (int i = 0; i < prazos.vigia_vezes; ++i) {
        auto t = filho.esperar_por(prazos.vigia_intervalo);
        if (!t || *t) return;
    }
    (void)filho.matar();
    (void)filho.esperar();
}

// Has three outcomes: the rate_limits object; an empty optional when the claude reports success
// but sends no such object; or an error, for any other or missing subtype. The error text comes
// from outside, so it is shortened before it reaches the log and the caller.
std::expected<std::optional<Json>, std::string> interpretar(const Json& resposta) {
    auto subtipo = resposta.find("subtype");
    if (subtipo != resposta.end() && subtipo->is_string() && subtipo->get_ref<const std::string&>() == "success") {
        auto corpo = resposta.find("response");
        if (corpo != resposta.end() && corpo->is_object()) {
            auto limites = corpo->find("rate_limits");
            if (limites != corpo->end() && limites->is_object()) return std::optional<Json>(*limites);
        }
        return std::optional<Json>();
    }
    std::string erro = "o claude recusou o pedido de uso";
    if (auto e = resposta.find("error"); e != resposta.end() && e->is_string()) erro = e->get<std::string>();
    return std::unexpected(std::string(primeiros_caracteres(erro, 200)));
}

UsoConta uso_da_conta(const std::string& conta, const std::expected<fs::path, std::string>& claude,
                      const std::expected<fs::path, std::string>& configuracao, const PrazosDoUso& prazos) {
    const auto inicio = std::chrono::steady_clock::now();
    std::expected<std::optional<Json>, std::string> r;
    // The login is checked first, so an account without one never starts a process. Failures found
    // once in uso_contas, such as a missing claude, become the error of each logged-in account
    // here.
    if (!conta_logada(conta)) r = std::unexpected(std::string("sem login"));
    else if (!claude) r = std::unexpected(claude.error());
    else if (!configuracao) r = std::unexpected(configuracao.error());
    else r = sondar_uso(*claude, conta, *configuracao, prazos);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();

    // If both limites and erro stay empty, the claude did answer but reported no plan limits.
    UsoConta u{conta, std::nullopt, std::nullopt};
    if (r) {
        (void)escrever_registro(fmt::format("uso: {} lido em {} ms{}", conta, ms, *r ? "" : " (sem limite de plano)"));
        u.limites = std::move(*r);
    } else {
        (void)escrever_registro(fmt::format("uso: {} sem leitura em {} ms: {}", conta, ms, r.error()));
        u.erro = std::move(r.error());
    }
    return u;
}

}  // namespace

JsonOrdenado para_json(const UsoConta& u) { return {{"conta", u.conta}, {"limites", u.limites}, {"erro", u.erro}}; }

std::expected<fs::path, std::string> gravar_uso_sem_hooks() {
    auto pasta = pasta_de_trabalho();
    if (!pasta) return std::unexpected(pasta.error());
    const fs::path arquivo = *pasta / "uso-sem-hooks.json";
    // Trocado de uma vez (tmp + rename): uma sonda de outra chamada nunca lê o arquivo pela
    // metade. O tmp é único para que duas chamadas ao mesmo tempo não se atropelem.
    static std::atomic<std::uint64_t> contador{0};
    // The process id separates processes and the counter separates calls within one: process 1234
    // uses uso-sem-hooks.json.1234-1.tmp, then uso-sem-hooks.json.1234-2.tmp.
    const fs::path tmp = *pasta / fmt::format("uso-sem-hooks.json.{}-{}.tmp", plataforma::id_do_processo(), ++contador);
    if (auto r = gravar_atomico(arquivo, kSemHooks, tmp); !r) return std::unexpected(r.error());
    return arquivo;
}

// Runs one exchange: start the claude, start the reader, write the request, wait for the answer.
// It returns without waiting for the child to exit; the reader and watcher share the probe and
// outlive this call.
std::expected<std::optional<Json>, std::string> sondar_uso(const fs::path& claude, std::string_view conta,
                                                           const fs::path& configuracao, const PrazosDoUso& prazos) {
    auto comando = interno::comando_do_claude(claude, conta, true);
    if (!comando) return std::unexpected(comando.error());
    comando->argumentos = {"-p",        "--input-format",      "stream-json", "--output-format", "stream-json",
                           "--verbose", "--strict-mcp-config", "--settings",  configuracao.string()};
    comando->entrada = plataforma::Fluxo::cano;
    comando->saida = plataforma::Fluxo::cano;
    // Nobody reads the error output, so it is discarded rather than piped, where it could fill up
    // and block the child.
    comando->erro = plataforma::Fluxo::nulo;
    auto filho = plataforma::Processo::iniciar(*comando);
    if (!filho) return std::unexpected(fmt::format("não deu para rodar o claude: {}", filho.error()));
    plataforma::Descritor entrada = filho->tomar_entrada();
    plataforma::Descritor saida = filho->tomar_saida();
    if (!entrada) return std::unexpected(std::string("sem entrada do claude"));
    if (!saida) return std::unexpected(std::string("sem saída do claude"));
    auto parada = plataforma::Parada::criar();
    if (!parada) {
        (void)filho->matar();
        return std::unexpected(fmt::format("não deu para ler o claude: {}", parada.error()));
    }
    // From here on filho and parada are moved from; the process must be reached through sonda.
    auto sonda = std::make_shared<Sonda>(Sonda{std::move(*filho), std::move(*parada)});

    auto canal = std::make_shared<Canal>();
    // std::function needs a copyable callable, hence the shared_ptr around the descriptor. The
    // reader starts before the request is written, so output is already being drained.
    auto leitora = dono_das_sondas().iniciar("uso-leitora", sonda, [saida = std::make_shared<plataforma::Descritor>(std::move(saida)), canal, sonda] {
        ler_respostas_uso(std::move(*saida), canal, sonda->parada.fd());
    });
    if (!leitora) {
        (void)sonda->filho.matar();
        return std::unexpected(fmt::format("não deu para ler o claude: {}", leitora.error()));
    }

    // Stays as the result when the deadline passes or the reader ends with no answer.
    std::expected<Json, std::string> resposta = std::unexpected(erro_uso_sem_resposta());
    if (auto w = plataforma::escrever_tudo(entrada.fd(), kPedidoDeUso); !w) {
        resposta = std::unexpected(fmt::format("o claude fechou a entrada: {}", w.error()));
    } else if (auto v = canal->receber(prazos.resposta)) {
        resposta = std::move(*v);
    }
    // A entrada do claude fica aberta durante a espera e só fecha agora.
    entrada.fechar();
    // Without an answer there is no reason to let the child run on. With one, closing its input
    // lets it finish by itself within the watcher's limit.
    if (!resposta) (void)sonda->filho.matar();
    // Se a vigia não subir, o Processo solto ainda vai ao colhedor quando a sonda acabar.
    (void)dono_das_sondas().iniciar("uso-vigia", sonda, [sonda, prazos] { vigiar_uso(sonda->filho, prazos); });
    if (!resposta) return std::unexpected(resposta.error());
    return interpretar(*resposta);
}

void encerrar_sondas_de_uso() { dono_das_sondas().encerrar(); }

std::size_t sondas_de_uso_guardadas() { return dono_das_sondas().guardadas(); }

// Probes the accounts in parallel, one thread each, and joins them all before returning. Without a
// list it takes every account; with one, unknown names are dropped and the given order is kept.
std::vector<UsoConta> uso_contas(const std::optional<std::vector<std::string>>& contas, const PrazosDoUso& prazos) {
    const auto lista = listar_contas();
    std::vector<std::string> alvos;
    if (contas) {
        for (const auto& c : *contas)
            if (std::find(lista.begin(), lista.end(), c) != lista.end()) alvos.push_back(c);
    } else {
        alvos = lista;
    }
    std::expected<fs::path, std::string> claude = std::unexpected(std::string(kSemClaude));
    if (auto c = localizador::achar_claude()) claude = *c;
    const auto configuracao = gravar_uso_sem_hooks();

    // Sized beforehand so each thread writes only its own slot, with no lock and no reallocation;
    // the slots also keep the results in the order of alvos.
    std::vector<std::optional<UsoConta>> resultados(alvos.size());
    std::vector<std::thread> threads;
    bool falhou = false;
    for (std::size_t i = 0; i < alvos.size(); ++i) {
        try {
            threads.emplace_back([&, i, claude, configuracao] {
                // An exception escaping a thread would terminate the program. Caught here, it
                // leaves the slot empty and that account is absent from the result.
                try {
                    resultados[i] = uso_da_conta(alvos[i], claude, configuracao, prazos);
                } catch (...) {
                }
            });
        } catch (...) {
            // The threads already started must still be joined, since destroying a joinable
            // std::thread terminates the program. Only then is the partial work dropped and an
            // empty list returned.
            falhou = true;
            break;
        }
    }
    for (auto& t : threads) t.join();
    if (falhou) return {};
    std::vector<UsoConta> saida;
    for (auto& r : resultados)
        if (r) saida.push_back(std::move(*r));
    return saida;
}

}  // namespace uvo::contas
