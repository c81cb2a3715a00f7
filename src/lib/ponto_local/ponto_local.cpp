#include "lib/ponto_local/interno.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <limits>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "comum/json_com_perdas.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/ponto_local/relays.hpp"
#include "plataforma/soquete_servidor.hpp"
#include "plataforma/threads.hpp"

namespace uvo::ponto_local {

namespace {

bool igual_sem_caixa_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Decimal sem sinal: "+" opcional, só dígitos, sem estouro.
template <class T>
std::optional<T> decimal_sem_sinal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        T d = static_cast<T>(ch - '0');
        if (v > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
        v = static_cast<T>(v * 10 + d);
    }
    return v;
}

// Uma linha por pedido que chega (hooks, status, pedidos malformados): um cliente desandado manda
// sem parar, e as linhas vão dobradas.
void registrar(std::string_view texto) { (void)escrever_registro_dobrado(texto); }

}  // namespace

std::string resposta_http(std::string_view status, std::string_view corpo, std::string_view extra) {
    std::string r;
    r.reserve(96 + extra.size() + corpo.size());
    r += "HTTP/1.1 ";
    r += status;
    r += "\r\nContent-Type: application/json\r\nContent-Length: ";
    r += std::to_string(corpo.size());
    r += "\r\n";
    r += extra;
    r += "Connection: close\r\n\r\n";
    r += corpo;
    return r;
}

std::expected<void, std::string> responder_http(int conexao, std::string_view status, std::string_view corpo) {
    return plataforma::enviar_tudo_ao_soquete(conexao, resposta_http(status, corpo));
}

namespace {

// As abas cuja linha de status já passou pelo registro; a aba sai quando acaba.
struct StatusVistos {
    std::mutex trava;
    std::set<std::uint32_t> abas;
};
StatusVistos& status_vistos() {
    static StatusVistos s;
    return s;
}

}  // namespace

bool primeiro_status_da_aba(std::uint32_t aba) {
    auto& s = status_vistos();
    std::lock_guard g(s.trava);
    return s.abas.insert(aba).second;
}

void esquecer_status_da_aba(std::uint32_t aba) {
    auto& s = status_vistos();
    std::lock_guard g(s.trava);
    s.abas.erase(aba);
}

std::size_t abas_com_status_visto() {
    auto& s = status_vistos();
    std::lock_guard g(s.trava);
    return s.abas.size();
}

namespace {

std::vector<std::string> nomes_dos_membros(const Json& v) {
    std::vector<std::string> nomes;
    if (!v.is_object()) return nomes;
    for (const auto& [nome, _] : v.items()) nomes.push_back(nome);
    // O objeto já guarda as chaves em ordem de bytes; a ordenação só garante isso.
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

}  // namespace

std::string formatar_segundo_plano(const std::vector<Json>& entradas) {
    std::string r = fmt::format(" segundo_plano={} [", entradas.size());
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        if (i) r += ", ";
        r += lista_em_depuracao(nomes_dos_membros(entradas[i]));
    }
    r += ']';
    return r;
}

void LeitorDeCabeca::aplicar_linha(std::string_view bruta) {
    const std::string texto = utf8_com_perdas(bruta);
    const std::string_view linha = texto;
    if (primeira_) {
        auto p = palavras(linha);
        if (p.size() >= 2) cabeca_.caminho = std::string(p[1]);
        primeira_ = false;
        return;
    }
    auto dois = linha.find(':');
    if (dois == std::string_view::npos) return;
    std::string_view nome = aparar(linha.substr(0, dois));
    std::string_view valor = aparar(linha.substr(dois + 1));
    if (igual_sem_caixa_ascii(nome, "authorization")) {
        // Um Authorization errado recusa o pedido, mesmo que outro certo venha depois.
        if (iguais_em_tempo_constante(valor, autorizacao_)) certo_ = true;
        else errado_ = true;
    } else if (igual_sem_caixa_ascii(nome, "content-length")) {
        // Só dígitos: sinal, espaço no meio, hexadecimal ou expoente deixam o corpo sem fim certo.
        const bool so_digitos = !valor.empty() && valor.front() != '+';
        auto n = so_digitos ? decimal_sem_sinal<std::uint64_t>(valor) : std::nullopt;
        if (!n || (viu_tamanho_ && *n != cabeca_.tamanho)) cabeca_.tamanho_invalido = true;
        else cabeca_.tamanho = *n;
        viu_tamanho_ = true;
    }
}

LeitorDeCabeca::Estado LeitorDeCabeca::alimentar(std::string_view bytes) {
    buf_.append(bytes.substr(0, quanto_cabe()));
    // As linhas inteiras que chegaram, cada uma conferida uma vez.
    for (;;) {
        auto fim = buf_.find("\r\n", lido_);
        if (fim == std::string::npos) break;
        if (fim == lido_ && !primeira_) {
            fim_da_cabeca_ = fim + 2;
            cabeca_.autorizado = certo_ && !errado_;
            return Estado::completa;
        }
        aplicar_linha(std::string_view(buf_).substr(lido_, fim - lido_));
        lido_ = fim + 2;
        if (errado_) return Estado::recusada;
    }
    if (buf_.size() >= kTetoDaCabeca) return Estado::grande_demais;
    return Estado::lendo;
}

CabecaDoPedido ler_cabeca_do_pedido(std::string_view bytes, std::string_view autorizacao) {
    LeitorDeCabeca leitor{std::string(autorizacao)};
    auto estado = leitor.alimentar(bytes);
    // Sem o terminador (só nos testes das peças), a última linha conta como se tivesse fim.
    if (estado == LeitorDeCabeca::Estado::lendo) estado = leitor.alimentar("\r\n\r\n");
    CabecaDoPedido r = leitor.cabeca();
    if (estado == LeitorDeCabeca::Estado::recusada) r.autorizado = false;
    return r;
}

RotaDoPedido rota_do_caminho(std::string_view caminho) {
    while (!caminho.empty() && caminho.front() == '/') caminho.remove_prefix(1);
    RotaDoPedido r;
    auto barra = caminho.find('/');
    r.rota = std::string(caminho.substr(0, barra));
    if (barra != std::string_view::npos)
        r.aba = decimal_sem_sinal<std::uint32_t>(caminho.substr(barra + 1)).value_or(0);
    return r;
}

Json corpo_do_pedido(std::string_view bytes) {
    // Sem cópia do corpo: os bytes inválidos viram U+FFFD só dentro dos textos JSON.
    if (auto v = ler_json_com_perdas(bytes)) return std::move(*v);
    return nullptr;
}

namespace {

// O que a página lê de um hook e de uma linha de status; o resto do corpo não sai do ponto local.
constexpr std::string_view kChavesDoHook[] = {
    "agent_id",         "agent_type",       "background_tasks",       "error",       "hook_event_name",
    "last_assistant_message", "message",    "notification_type",      "permission_mode", "permission_suggestions",
    "prompt",           "reason",           "session_id",             "source",      "stop_reason",
    "tool_input",       "tool_name",        "tool_response",          "tool_use_id", "transcript_path",
    "uvo_pedido",
};
constexpr std::string_view kChavesDoStatus[] = {
    "context_window", "cost", "effort", "model", "rateLimits", "rate_limits", "remote", "session_id", "transcript_path",
};

}  // namespace

CorpoDoPedido corpo_podado_do_pedido(std::string_view bytes, std::string_view rota) {
    CorpoDoPedido r;
    Poda poda;
    if (rota == "hook") {
        poda.chaves_do_topo = kChavesDoHook;
    } else if (rota == "status") {
        poda.chaves_do_topo = kChavesDoStatus;
    } else if (rota == "agendar") {
        // Um pedido de rotina vale inteiro (o texto do pedido é da pessoa); só as coleções têm teto.
        poda.bytes_por_texto = kTetoDoCorpo;
        poda.orcamento = 2 * kTetoDoCorpo;
    } else {
        return r;  // ninguém lê o corpo
    }
    auto lido = ler_json_podado(bytes, poda);
    if (!lido) return r;
    r.valor = std::move(lido->valor);
    r.chaves = std::move(lido->chaves_do_topo);
    // A página fica sabendo que o item veio encurtado.
    if (lido->cortado && r.valor.is_object()) r.valor[std::string(kMarcaDeCorte)] = true;
    return r;
}

std::string caminho_para_registro(std::string_view caminho) {
    constexpr std::size_t kTeto = 200;
    // Corta numa fronteira de caractere e escapa os bytes de controle: o caminho vem de fora.
    std::size_t n = std::min(caminho.size(), kTeto);
    while (n > 0 && n < caminho.size() && (static_cast<unsigned char>(caminho[n]) & 0xC0) == 0x80) --n;
    std::string r = texto_em_depuracao(caminho.substr(0, n));
    r = r.substr(1, r.size() - 2);
    if (n < caminho.size()) r += "…";
    return r;
}

void RegistroDeRecusas::recusado(std::string_view caminho, std::chrono::steady_clock::time_point agora,
                                 std::string_view detalhe) {
    const auto calados = dobra_.passar(agora);
    if (!calados) return;
    std::string linha = fmt::format("receptor: {} em {}", linha_, caminho_para_registro(caminho));
    if (!detalhe.empty()) linha += fmt::format(": {}", detalhe);
    if (*calados > 0) linha += texto_das_caladas(*calados);
    escrever_(linha);
}

void RegistroDeRecusas::resumir(std::chrono::steady_clock::time_point agora) {
    if (const auto calados = dobra_.resumir(agora); calados > 0)
        escrever_(fmt::format("receptor: mais {} {} sem registro desde a linha anterior", calados, resumo_));
}

namespace {

// As conexões servidas nas threads dos pedidos, para o receptor acordá-las quando para: o soquete
// de cada uma e o acordador da espera em curso. A conexão fecha sob a mesma trava em que o parar
// a desliga (e em que o laço confere as vigiadas), então ninguém acerta um descritor já reusado
// por outra coisa.
class ConexoesEmCurso {
public:
    // O que o laço achou numa conexão vigiada.
    enum class Vigia { segue, desligou, largar };

    // nullopt quando o receptor já parou: a conexão fecha sem ser servida.
    std::optional<std::uint64_t> registrar(int fd) {
        std::lock_guard g(trava_);
        if (parado_) return std::nullopt;
        vivas_.emplace(++ultima_, Viva{fd, {}, false});
        return ultima_;
    }
    // Guarda quem acorda a espera do pedido `n`. Com `vigiar`, o laço também vigia a conexão
    // enquanto ela espera, e acorda a espera quando o cliente desliga.
    bool ao_parar(std::uint64_t n, std::function<void()> acordar, bool vigiar = false) {
        std::lock_guard g(trava_);
        if (parado_) return false;
        if (auto it = vivas_.find(n); it != vivas_.end()) {
            it->second.acordar = std::move(acordar);
            if (vigiar && !it->second.vigiada) {
                it->second.vigiada = true;
                vigiadas_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        return true;
    }
    // As conexões vigiadas agora (número e descritor), para o laço pôr na espera dele.
    void vigiadas(std::vector<std::pair<std::uint64_t, int>>& saida) const {
        saida.clear();
        // Sem nenhuma (o comum), nem a trava.
        if (vigiadas_.load(std::memory_order_relaxed) == 0) return;
        std::lock_guard g(trava_);
        for (const auto& [n, v] : vivas_)
            if (v.vigiada) saida.emplace_back(n, v.fd);
    }
    // A conexão vigiada `n` tem o que ler: `olhar(fd)` roda sob a trava (o descritor não fecha no
    // meio). Desligada, a espera acaba; desligada ou largada, a conexão deixa de ser vigiada.
    template <class F>
    void conferir(std::uint64_t n, F&& olhar) {
        std::lock_guard g(trava_);
        auto it = vivas_.find(n);
        if (it == vivas_.end() || !it->second.vigiada) return;
        const Vigia v = olhar(it->second.fd);
        if (v == Vigia::segue) return;
        deixar_de_vigiar(it->second);
        if (v == Vigia::desligou && it->second.acordar) it->second.acordar();
    }
    void soltar(std::uint64_t n, plataforma::Descritor conexao) {
        std::lock_guard g(trava_);
        if (auto it = vivas_.find(n); it != vivas_.end()) {
            deixar_de_vigiar(it->second);
            vivas_.erase(it);
        }
        conexao.fechar();
    }
    void parar() {
        std::lock_guard g(trava_);
        parado_ = true;
        for (auto& [n, v] : vivas_) {
            plataforma::desligar_conexao(v.fd);
            if (v.acordar) v.acordar();
        }
    }

private:
    struct Viva {
        int fd;
        std::function<void()> acordar;
        bool vigiada;
    };
    void deixar_de_vigiar(Viva& v) {
        if (std::exchange(v.vigiada, false)) vigiadas_.fetch_sub(1, std::memory_order_relaxed);
    }
    mutable std::mutex trava_;
    bool parado_ = false;
    std::uint64_t ultima_ = 0;
    std::map<std::uint64_t, Viva> vivas_;
    std::atomic<std::size_t> vigiadas_{0};
};

// O resto de um pedido autorizado, já com o corpo inteiro, numa thread própria: a rota e a
// resposta. A conexão é de quem chama, que a fecha.
// `segurar` roda antes de o pedido ficar à espera da interface (permissão, agenda): a vez de ativo
// e o que o corpo cru contava do orçamento voltam para os outros (fica só o que o valor montado pesa).
// false quando a aba (ou o ponto local) já segura o que pode: o pedido já recebeu a recusa e acaba.
void servir_pedido(int fd, std::string buf, std::size_t fim_da_cabeca, CabecaDoPedido cabeca, Emissor& emissor,
                   const PrazosDoReceptor& prazos, ConexoesEmCurso& conexoes, std::uint64_t numero,
                   const std::function<bool(std::uint64_t)>& segurar) {
    std::string_view bytes_do_corpo = std::string_view(buf).substr(std::min(fim_da_cabeca, buf.size()));
    if (bytes_do_corpo.size() > cabeca.tamanho) bytes_do_corpo = bytes_do_corpo.substr(0, cabeca.tamanho);
    RotaDoPedido rota = rota_do_caminho(cabeca.caminho);
    // Só o que a página usa é montado: um corpo de 64 MiB não vira um valor de gigabytes.
    CorpoDoPedido podado = corpo_podado_do_pedido(bytes_do_corpo, rota.rota);
    Json corpo = std::move(podado.valor);
    std::string().swap(buf);  // o corpo cru não fica preso enquanto um tratador espera

    const AoParar ao_parar = [&conexoes, numero](std::function<void()> acordar) {
        return conexoes.ao_parar(numero, std::move(acordar));
    };
    // A resposta de um pedido segurado pode ser grande (a decisão leva a entrada editada): sai com
    // bloqueio, e o prazo de envio (posto por quem responde) não deixa um cliente que não lê prender a thread.
    auto com_bloqueio = [&] { return plataforma::definir_bloqueio(fd, true).has_value(); };
    if (rota.rota == "agendar") {
        // O pedido de rotina vai inteiro à página: conta o tamanho dele enquanto espera (até 20 s).
        if (!segurar(cabeca.tamanho) || !com_bloqueio()) return;
        (void)atender_agendar(fd, emissor, rota.aba, std::move(corpo), prazos.agenda, prazos.envio, ao_parar);
        return;
    }
    if (rota.rota == "hook" && corpo.is_object()) {
        auto it = corpo.find("hook_event_name");
        if (it != corpo.end() && it->is_string() && it->get_ref<const std::string&>() == "PermissionRequest") {
            if (!segurar(kCustoDoSegurado) || !com_bloqueio()) return;
            // O claude que desistiu do pedido (fechou a conexão) não espera mais resposta: o laço vigia
            // a conexão e a espera acaba na hora, sem prender a thread até a pessoa ou o prazo.
            const AoParar ao_parar_ou_desligar = [&conexoes, numero](std::function<void()> acordar) {
                return conexoes.ao_parar(numero, std::move(acordar), true);
            };
            (void)atender_pedido_de_permissao(fd, emissor, rota.aba, std::move(corpo), prazos.permissao,
                                              prazos.envio, ao_parar_ou_desligar);
            return;
        }
    }

    // A resposta comum é pequena e a conexão acabou de chegar: cabe inteira no soquete, sem bloqueio
    // nem prazo. O fim do envio vai logo atrás, e o cliente acaba antes do registro e do evento.
    static const std::string kRespostaComum = resposta_http("200 OK", "{}");
    if (!plataforma::enviar_sem_esperar(fd, kRespostaComum)) return;
    plataforma::encerrar_envio(fd);
    if (rota.rota == "status") {
        if (primeiro_status_da_aba(rota.aba))
            registrar(fmt::format("statusline aba={} (primeira): {}", rota.aba, escrever_compacto(corpo)));
        (void)emitir_evento_aba(emissor, "aba-status", EventoAba{rota.aba, std::move(corpo)});
    } else if (rota.rota == "hook") {
        std::string evento = "?";
        std::string segundo_plano;
        if (corpo.is_object()) {
            if (auto it = corpo.find("hook_event_name"); it != corpo.end() && it->is_string())
                evento = it->get<std::string>();
            if (auto it = corpo.find("background_tasks"); it != corpo.end() && it->is_array() && !it->empty())
                segundo_plano = formatar_segundo_plano(it->get_ref<const Json::array_t&>());
        }
        // Os nomes de todos os membros que vieram, também os que a página não recebe.
        registrar(fmt::format("hook aba={} {} chaves={}{}", rota.aba, evento,
                              lista_em_depuracao(corpo.is_object() ? podado.chaves : std::vector<std::string>{}),
                              segundo_plano));
        (void)emitir_evento_aba(emissor, "aba-hook", EventoAba{rota.aba, std::move(corpo)});
    }
}

// As threads dos pedidos que acabaram um pedido e esperam o próximo (tetos em interno.hpp).
class Ociosas {
public:
    // Entrega o pedido a uma thread que espera; false quando não há nenhuma livre (ou parou).
    bool entregar(std::function<void()>& pedido) {
        {
            std::lock_guard g(trava_);
            if (parado_ || fila_.size() >= esperando_) return false;
            fila_.push_back(std::move(pedido));
        }
        sinal_.notify_one();
        return true;
    }
    // O corpo de uma thread dos pedidos: o primeiro pedido, depois os que chegarem enquanto espera.
    void servir(std::function<void()> pedido) {
        for (;;) {
            pedido();
            pedido = nullptr;  // o que o pedido prendia (a conexão) sai antes da espera
            std::unique_lock g(trava_);
            if (esperando_ >= kTetoDeOciosas) return;
            ++esperando_;
            sinal_.wait_for(g, kEsperaDaOciosa, [&] { return parado_ || !fila_.empty(); });
            --esperando_;
            if (fila_.empty()) return;
            pedido = std::move(fila_.front());
            fila_.pop_front();
        }
    }
    // As que esperam saem; os pedidos ainda na fila rodam (e fecham, com o receptor parado).
    void parar() {
        {
            std::lock_guard g(trava_);
            parado_ = true;
        }
        sinal_.notify_all();
    }

private:
    std::mutex trava_;
    std::condition_variable sinal_;
    std::deque<std::function<void()>> fila_;
    std::size_t esperando_ = 0;
    bool parado_ = false;
};

// As linhas dos pedidos adiados (503), escritas pelo laço e pelas threads dos pedidos (a aba que já
// segura o que pode): uma contagem só, sob uma trava.
class AdiadosNoRegistro {
public:
    AdiadosNoRegistro()
        : r_([](std::string_view linha) { registrar(linha); }, "pedido adiado (503)", "pedido(s) adiado(s) (503)") {}
    void recusado(std::string_view caminho, std::chrono::steady_clock::time_point agora, std::string_view detalhe) {
        std::lock_guard g(trava_);
        r_.recusado(caminho, agora, detalhe);
    }
    void resumir(std::chrono::steady_clock::time_point agora) {
        std::lock_guard g(trava_);
        r_.resumir(agora);
    }

private:
    std::mutex trava_;
    RegistroDeRecusas r_;
};

// Uma conexão cuja cabeça ainda chega.
struct Pendente {
    plataforma::Descritor conexao;
    LeitorDeCabeca leitor;
    std::chrono::steady_clock::time_point inicio;  // quando foi aceita
    std::chrono::steady_clock::time_point prazo;
};

// Uma conexão recusada, à espera do fim do outro lado. Fechar com o resto do pedido (o corpo)
// ainda não lido faz o sistema mandar RST, que pode chegar ao cliente antes de ele ler a resposta
// e apagá-la ("Connection reset by peer" no lugar do 401): a resposta sai, o envio acaba e o
// que ainda chegar vai fora, sem ser lido como corpo, até o cliente fechar, o prazo vencer ou
// passar do teto (aí fecha como antes).
struct Fechando {
    plataforma::Descritor conexao;
    std::chrono::steady_clock::time_point prazo;
    std::size_t resta = 4u << 20;
};
constexpr auto kPrazoDoFechamento = std::chrono::seconds(2);
constexpr int kRecebimentosPorVolta = 8;  // uma recusada não prende o laço
// O que um pedido que espera a interface ainda aceita receber (e joga fora) antes de o laço deixar
// de vigiá-lo: um cliente que manda além do corpo não faz o laço girar à toa.
constexpr std::size_t kSobraDoSegurado = 64u << 10;

// Responde uma recusa da thread do laço: a resposta é pequena e a conexão acabou de chegar, então
// cabe no soquete; se não couber, a conexão fecha sem ela.
bool recusar(int fd, std::string_view status, std::string_view extra = {}) {
    return plataforma::enviar_sem_esperar(fd, resposta_http(status, "{}", extra));
}

// Um pedido autorizado com a cabeça lida: primeiro com o corpo chegando (`prazo`: o do pedido
// inteiro, que anda com os bytes), depois inteiro, à espera de uma vez de ativo (`prazo`: o da espera).
struct Autorizado {
    plataforma::Descritor conexao;
    std::string bytes;  // a cabeça e o que chegou do corpo
    std::size_t fim_da_cabeca = 0;
    CabecaDoPedido cabeca;
    std::uint32_t aba = 0;
    // Dos corpos grandes: o que chegou e o pedaço seguinte. Vazia nos pequenos.
    Reserva reserva;
    std::chrono::steady_clock::time_point inicio;  // quando a conexão foi aceita
    std::chrono::steady_clock::time_point prazo;
    // O corpo parou por falta de orçamento (não por culpa do cliente), desde `parado_desde`: o laço
    // o tenta a cada volta sem vigiar a conexão, que tem bytes esperando, e o tempo parado não conta
    // no piso (o começo anda junto quando ele volta a ler).
    bool sem_orcamento = false;
    std::chrono::steady_clock::time_point parado_desde;

    std::uint64_t recebido() const { return bytes.size() - std::min(bytes.size(), fim_da_cabeca); }
};

enum class Corpo { falta, inteiro, perdido, sem_orcamento };

// Lê sem esperar o que já chegou do corpo, no máximo `kBytesDoCorpoPorVolta` de uma vez. O fim do
// fluxo antes do tamanho declarado encerra o corpo com o que chegou; um erro perde o pedido. Cada
// recebimento de um corpo grande reserva antes o lugar dele no orçamento; sem lugar, para.
Corpo ler_corpo(Autorizado& a) {
    const std::size_t total = a.fim_da_cabeca + static_cast<std::size_t>(a.cabeca.tamanho);
    std::size_t nesta_volta = 0;
    while (a.bytes.size() < total) {
        if (nesta_volta >= kBytesDoCorpoPorVolta) return Corpo::falta;
        // Direto no lugar reservado (sem cópia): as páginas só entram na memória conforme os bytes chegam.
        const std::size_t antes = a.bytes.size();
        const std::size_t quer = std::min(total - antes, kBytesDoCorpoPorRecebimento);
        if (!a.reserva.crescer_para(antes - a.fim_da_cabeca + quer)) return Corpo::sem_orcamento;
        std::expected<std::optional<std::size_t>, plataforma::ErroDeRecebimento> n;
        a.bytes.resize_and_overwrite(antes + quer, [&](char* p, std::size_t) {
            n = plataforma::receber_sem_esperar(a.conexao.fd(), p + antes, quer);
            return antes + (n && *n ? **n : 0);
        });
        if (!n) return n.error().tipo == plataforma::FalhaDeRecebimento::desligada ? Corpo::inteiro : Corpo::perdido;
        if (!*n) return Corpo::falta;
        if (**n == 0) return Corpo::inteiro;  // corpo curto: vale o que chegou
        nesta_volta += **n;
    }
    return Corpo::inteiro;
}

}  // namespace

void escutar_receptor(plataforma::Ouvinte ouvinte, Emissor& emissor, std::string token, PrazosDoReceptor prazos,
                      IniciadorDeThread iniciar, int parada) {
    using relogio = std::chrono::steady_clock;
    if (token.empty())
        registrar("receptor: aviso: token vazio; o ponto local recusa todo pedido");
    if (!iniciar) {
        iniciar = [](plataforma::GrupoDeThreads& grupo, std::function<void()> corpo) {
            return grupo.iniciar({}, 0, std::move(corpo));
        };
    }
    // As threads dos pedidos: declaradas antes do resto, são juntadas por último se algo sair antes.
    plataforma::GrupoDeThreads threads;
    auto conexoes = std::make_shared<ConexoesEmCurso>();
    auto ociosas = std::make_shared<Ociosas>();
    const std::string autorizacao = "Bearer " + token;
    // Sem bloqueio, o `aceitar` da fila volta na hora quando ela esvazia.
    if (auto r = plataforma::definir_bloqueio(ouvinte.fd(), false); !r)
        registrar("receptor: o ouvinte ficou com bloqueio: " + r.error());
    // As cabeças e os corpos são lidos todos nesta thread, sem uma thread por conexão: quem manda um
    // byte por segundo só ocupa um descritor, e por pouco tempo (um prazo para o pedido inteiro).
    // Cheias as listas, a conexão mais antiga sai para a nova entrar. Só um pedido inteiro pega uma
    // vez de ativo e uma thread.
    std::list<Pendente> pendentes;
    std::list<Autorizado> corpos;
    std::list<Fechando> fechando;
    RegistroDeRecusas recusas([](std::string_view linha) { registrar(linha); });
    auto adiados = std::make_shared<AdiadosNoRegistro>();
    RegistroDeRecusas desconhecidas([](std::string_view linha) { registrar(linha); }, "pedido de aba desconhecida",
                                    "pedido(s) de aba desconhecida");
    RegistroDeRecusas atrasados([](std::string_view linha) { registrar(linha); },
                                "pedido fechado sem o corpo inteiro no prazo",
                                "pedido(s) fechado(s) sem o corpo inteiro no prazo");
    auto tratadores = std::make_shared<std::atomic<std::size_t>>(0);
    auto partes = std::make_shared<PartesDasAbas>();
    // Threads dos pedidos que acabaram (contadas ao sair), para o laço só juntar quando há o que juntar.
    auto acabadas = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t juntadas = 0;
    auto proxima_juntada = relogio::now();
    auto orcamento = std::make_shared<OrcamentoDeCorpos>(kOrcamentoDosCorpos);
    // Os pedidos inteiros à espera de uma vez, na ordem de chegada, e quantos de cada aba.
    std::list<Autorizado> fila;
    LugaresNaFila na_fila;
    const std::string tente_de_novo = fmt::format("Retry-After: {}\r\n", kTenteDeNovoEmS);
    // A recusa das threads dos pedidos (a aba que já segura o que pode), que podem sair depois deste quadro.
    const auto resposta_503 =
        std::make_shared<const std::string>(resposta_http("503 Service Unavailable", "{}", tente_de_novo));
    std::vector<plataforma::Vigiado> vigiados;
    std::vector<std::pair<std::uint64_t, int>> segurados;
    // O prazo do pedido inteiro, contado de quando a conexão foi aceita: o de recebimento, mais o que
    // já chegou do corpo ao piso. Recalculado a cada leitura: quem fica abaixo do piso o perde.
    auto prazo_do_corpo = [&](const Autorizado& a) {
        const auto corpo = std::chrono::milliseconds(a.recebido() * 1000 / kPisoDoCorpoPorSegundo);
        return a.inicio + prazos.recebimento + corpo;
    };
    // Depois de uma leitura: parado sem orçamento, o prazo é o de recebimento contado de quando parou
    // (esgotado, o pedido recebe 503); voltando a ler, o começo anda o tempo parado.
    auto depois_de_ler = [&](Autorizado& a, Corpo lido, relogio::time_point agora) {
        const bool parou = lido == Corpo::sem_orcamento;
        if (parou && !a.sem_orcamento) a.parado_desde = agora;
        if (!parou && a.sem_orcamento) a.inicio += agora - a.parado_desde;
        a.sem_orcamento = parou;
        a.prazo = parou ? std::max(prazo_do_corpo(a), a.parado_desde + prazos.recebimento) : prazo_do_corpo(a);
    };
    // Os corpos grandes em curso como as partes os veem (ver cotas.hpp), com o lugar de cada um na
    // lista. Provado: já recebeu `kCorpoProvado` sem nunca cair abaixo do piso desde a conexão.
    std::vector<CorpoEmCurso> em_curso;
    std::vector<std::list<Autorizado>::iterator> lugares;
    auto ver_corpos = [&](relogio::time_point agora) {
        em_curso.clear();
        lugares.clear();
        for (auto it = corpos.begin(); it != corpos.end(); ++it) {
            if (it->cabeca.tamanho <= kCorpoPequeno) continue;
            const std::uint64_t r = it->recebido();
            const auto no_piso = std::chrono::duration_cast<std::chrono::milliseconds>(agora - it->inicio).count() *
                                 static_cast<std::int64_t>(kPisoDoCorpoPorSegundo) / 1000;
            em_curso.push_back(CorpoEmCurso{it->aba, it->cabeca.tamanho, it->reserva.bytes(),
                                            r >= kCorpoProvado && static_cast<std::int64_t>(r) >= no_piso,
                                            it->sem_orcamento});
            lugares.push_back(it);
        }
    };
    auto tirar_da_fila = [&](std::list<Autorizado>::iterator it) {
        na_fila.sair(it->aba);
        return fila.erase(it);
    };
    char bloco[kBytesPorRecebimento];
    for (;;) {
        conexoes->vigiadas(segurados);
        vigiados.clear();
        vigiados.push_back({ouvinte.fd(), false});
        auto agora = relogio::now();
        auto proximo = agora + std::chrono::seconds(1);
        for (const auto& p : pendentes) {
            vigiados.push_back({p.conexao.fd(), false});
            proximo = std::min(proximo, p.prazo);
        }
        const std::size_t de_corpos = vigiados.size();
        bool algum_sem_orcamento = false;
        for (const auto& c : corpos) {
            // Sem orçamento, a conexão tem bytes esperando: fora da espera (um descritor negativo não
            // é vigiado), e o laço volta logo para tentar de novo.
            vigiados.push_back({c.sem_orcamento ? -1 : c.conexao.fd(), false});
            algum_sem_orcamento = algum_sem_orcamento || c.sem_orcamento;
            proximo = std::min(proximo, c.prazo);
        }
        const std::size_t de_fechando = vigiados.size();
        for (const auto& f : fechando) {
            vigiados.push_back({f.conexao.fd(), false});
            proximo = std::min(proximo, f.prazo);
        }
        const std::size_t de_segurados = vigiados.size();
        for (const auto& [n, fd] : segurados) vigiados.push_back({fd, false});
        // Com pedidos esperando a vez, o laço volta logo para entregá-los quando uma vez se solta.
        if (!fila.empty() || algum_sem_orcamento) proximo = std::min(proximo, agora + std::chrono::milliseconds(5));
        if (parada >= 0) vigiados.push_back({parada, false});
        auto espera = std::chrono::ceil<std::chrono::milliseconds>(proximo - agora);
        if (!plataforma::esperar_leitura(vigiados, std::max(espera, std::chrono::milliseconds(0))))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        agora = relogio::now();
        if (parada >= 0 && vigiados.back().pronto) {
            // Parado: ninguém mais entra; as que esperam a cabeça ou o corpo fecham; as dos pedidos
            // são acordadas e juntadas.
            conexoes->parar();
            ociosas->parar();
            pendentes.clear();
            corpos.clear();
            fila.clear();
            na_fila.esvaziar();
            fechando.clear();
            threads.juntar_todas();
            return;
        }
        // Juntar pergunta a cada thread guardada se acabou: só quando alguma acabou desde a última
        // vez (e uma vez por segundo, para a que ainda saía quando foi contada).
        if (const auto n = acabadas->load(std::memory_order_relaxed); n != juntadas || agora >= proxima_juntada) {
            juntadas = n;
            proxima_juntada = agora + std::chrono::seconds(1);
            threads.juntar_acabadas();
        }

        // As recusadas: o que chegar vai fora; o fim do cliente (ou um erro) fecha.
        {
            std::size_t k = de_fechando;
            for (auto it = fechando.begin(); it != fechando.end(); ++k) {
                bool acabou = it->prazo <= agora;
                for (int volta = 0; !acabou && vigiados[k].pronto && volta < kRecebimentosPorVolta; ++volta) {
                    auto n = plataforma::receber_sem_esperar(it->conexao.fd(), bloco, sizeof bloco);
                    if (n && !*n) break;
                    acabou = !n || **n == 0 || **n >= it->resta;
                    if (!acabou) it->resta -= **n;
                }
                it = acabou ? fechando.erase(it) : std::next(it);
            }
        }

        // Os pedidos que esperam a interface: o cliente que desligou solta o seu na hora.
        for (std::size_t k = 0; k < segurados.size(); ++k) {
            if (!vigiados[de_segurados + k].pronto) continue;
            conexoes->conferir(segurados[k].first, [&](int fd) {
                for (std::size_t sobra = 0; sobra < kSobraDoSegurado;) {
                    auto n = plataforma::receber_sem_esperar(fd, bloco, sizeof bloco);
                    if (!n || (*n && **n == 0)) return ConexoesEmCurso::Vigia::desligou;
                    if (!*n) return ConexoesEmCurso::Vigia::segue;
                    sobra += **n;
                }
                return ConexoesEmCurso::Vigia::largar;
            });
        }

        // Depois de uma recusa: o envio acaba e o que ainda chegar (até `resta` bytes) vai fora.
        auto fechar_sem_ler = [&](plataforma::Descritor conexao, std::size_t resta) {
            plataforma::encerrar_envio(conexao.fd());
            if (fechando.size() >= kTetoDePendentes) fechando.pop_front();
            fechando.push_back(Fechando{std::move(conexao), agora + kPrazoDoFechamento, resta});
        };
        // Sem lugar agora: 503 com Retry-After, nada mais lido do corpo. O corpo que o cliente
        // ainda manda vai fora inteiro, para ele ler a resposta em vez de um RST.
        auto adiar = [&](plataforma::Descritor conexao, const CabecaDoPedido& cabeca, std::string_view motivo) {
            if (!recusar(conexao.fd(), "503 Service Unavailable", tente_de_novo)) return;
            adiados->recusado(cabeca.caminho, agora, motivo);
            fechar_sem_ler(std::move(conexao), std::max<std::size_t>(4u << 20, cabeca.tamanho + 1));
        };
        // O corpo inteiro: o pedido vai esperar a vez (ou 503 com a fila, ou a parte dela da aba, cheia).
        auto inteiro = [&](Autorizado a) {
            if (auto motivo = na_fila.entrar(a.aba)) {
                adiar(std::move(a.conexao), a.cabeca, *motivo);
                return;
            }
            a.sem_orcamento = false;
            a.prazo = agora + prazos.recebimento;
            fila.push_back(std::move(a));
        };

        // Os corpos que chegaram.
        {
            std::size_t k = de_corpos;
            for (auto it = corpos.begin(); it != corpos.end() && k < de_fechando; ++k) {
                if (!vigiados[k].pronto && !it->sem_orcamento) {
                    ++it;
                    continue;
                }
                const auto lido = ler_corpo(*it);
                depois_de_ler(*it, lido, agora);
                switch (lido) {
                    case Corpo::falta:
                    case Corpo::sem_orcamento: ++it; continue;
                    case Corpo::inteiro: inteiro(std::move(*it)); break;
                    case Corpo::perdido: break;  // fecha sem resposta
                }
                it = corpos.erase(it);
            }
        }
        // Os corpos grandes que já não cabem todos: um por volta cede o lugar (503, tenta de novo
        // depois), pela parte de cada aba (ver `quem_cede`). Parado só pelos corpos já inteiros
        // (montados agora), o parado espera: esses saem logo.
        ver_corpos(agora);
        if (auto i = quem_cede(em_curso)) {
            auto it = lugares[*i];
            adiar(std::move(it->conexao), it->cabeca,
                  fmt::format("{} de {} bytes lidos; cede o lugar no orçamento a um corpo mais antigo ou de outra aba",
                              it->recebido(), it->cabeca.tamanho));
            corpos.erase(it);
        }

        // As cabeças que chegaram.
        std::size_t i = 1;
        for (auto it = pendentes.begin(); it != pendentes.end(); ++i) {
            if (!vigiados[i].pronto) {
                ++it;
                continue;
            }
            Pendente& p = *it;
            const int fd = p.conexao.fd();
            auto estado = LeitorDeCabeca::Estado::lendo;
            bool fim = false;
            while (estado == LeitorDeCabeca::Estado::lendo) {
                auto n = plataforma::receber_sem_esperar(fd, bloco, std::min(sizeof bloco, p.leitor.quanto_cabe()));
                if (n && !*n) break;  // nada mais por agora
                if (!n || **n == 0) {
                    fim = true;  // fim, desligada ou erro: fecha sem resposta
                    break;
                }
                estado = p.leitor.alimentar(std::string_view(bloco, **n));
            }
            if (estado == LeitorDeCabeca::Estado::lendo && !fim) {
                ++it;
                continue;
            }
            const CabecaDoPedido& cabeca = p.leitor.cabeca();
            auto fechar_depois = [&] { fechar_sem_ler(std::move(p.conexao), 4u << 20); };
            const std::uint32_t aba = rota_do_caminho(cabeca.caminho).aba;
            if (estado == LeitorDeCabeca::Estado::recusada ||
                (estado == LeitorDeCabeca::Estado::completa && !cabeca.autorizado)) {
                if (recusar(fd, "401 Unauthorized")) {
                    recusas.recusado(cabeca.caminho, agora);
                    fechar_depois();
                }
            } else if (estado == LeitorDeCabeca::Estado::grande_demais) {
                // O cliente fica sabendo por que a conexão acabou, em vez de um RST sem status.
                if (recusar(fd, "431 Request Header Fields Too Large")) fechar_depois();
            } else if (estado == LeitorDeCabeca::Estado::completa && !abas_atendidas().atende(aba, agora)) {
                // Um número que este programa não entregou (ou de uma aba que acabou além da graça):
                // nada do corpo é lido e nada vai à página.
                if (recusar(fd, "404 Not Found")) {
                    desconhecidas.recusado(cabeca.caminho, agora);
                    fechar_depois();
                }
            } else if (estado == LeitorDeCabeca::Estado::completa && cabeca.tamanho_invalido) {
                if (recusar(fd, "400 Bad Request")) {
                    registrar(fmt::format("receptor: Content-Length inválido em {}",
                                          caminho_para_registro(cabeca.caminho)));
                    fechar_depois();
                }
            } else if (estado == LeitorDeCabeca::Estado::completa && cabeca.tamanho > kTetoDoCorpo) {
                if (recusar(fd, "413 Payload Too Large")) {
                    registrar(fmt::format("receptor: corpo de {} bytes em {}, acima do teto", cabeca.tamanho,
                                          caminho_para_registro(cabeca.caminho)));
                    fechar_depois();
                }
            } else if (estado == LeitorDeCabeca::Estado::completa) {
                // Só um corpo grande entra no orçamento: entra se o tamanho dele cabe no que sobra agora,
                // e reserva só o que já chegou (cada leitura reserva antes o seu pedaço).
                const bool grande = cabeca.tamanho > kCorpoPequeno;
                const std::uint64_t ja_chegou =
                    std::min<std::uint64_t>(cabeca.tamanho, p.leitor.bytes().size() - p.leitor.fim_da_cabeca());
                Reserva reserva;
                bool cabe = !grande;
                if (grande) ver_corpos(agora);
                if (grande && livre_para_um_novo(em_curso, aba, orcamento->livre()) >= cabeca.tamanho &&
                    orcamento->reservar(ja_chegou)) {
                    reserva = Reserva(orcamento, ja_chegou);
                    cabe = true;
                }
                if (!cabe) {
                    adiar(std::move(p.conexao), cabeca,
                          fmt::format("{} bytes não cabem com {} MiB de corpos em curso", cabeca.tamanho,
                                      orcamento->em_uso() >> 20));
                } else {
                    Autorizado a{std::move(p.conexao),        std::move(p.leitor.bytes()),
                                 p.leitor.fim_da_cabeca(),    cabeca,
                                 aba,                         std::move(reserva),
                                 p.inicio,                    {}};
                    a.prazo = prazo_do_corpo(a);
                    // Um corpo só ocupa o seu tamanho: reservado uma vez (o tamanho já passou pelo
                    // teto), sem cópias nem crescimento aos pedaços.
                    const std::size_t total = a.fim_da_cabeca + static_cast<std::size_t>(cabeca.tamanho);
                    if (a.bytes.size() < total) a.bytes.reserve(total);
                    // O comum: o corpo veio junto da cabeça, ou já espera no soquete.
                    const auto lido = ler_corpo(a);
                    depois_de_ler(a, lido, agora);
                    switch (lido) {
                        case Corpo::inteiro: inteiro(std::move(a)); break;
                        case Corpo::perdido: break;
                        case Corpo::falta:
                        case Corpo::sem_orcamento:
                            if (corpos.size() >= kTetoDeCorpos) {
                                adiar(std::move(corpos.front().conexao), corpos.front().cabeca,
                                      "muitos corpos chegando");
                                corpos.pop_front();
                            }
                            corpos.push_back(std::move(a));
                            break;
                    }
                }
            }
            it = pendentes.erase(it);
        }
        // Os que esperam a vez, na ordem de chegada, enquanto houver vez e thread; o de uma aba que já
        // ocupa a parte dela espera, e os de trás passam.
        for (auto it = fila.begin(); it != fila.end() && tratadores->load() < kTetoDeTratadores;) {
            if (partes->vezes_esgotadas()) break;
            const std::uint32_t aba = it->aba;
            if (!partes->pegar_vez(aba)) {
                ++it;
                continue;
            }
            // Tudo o que o pedido leva numa alocação só.
            auto pr = std::make_shared<Autorizado>(std::move(*it));
            it = tirar_da_fila(it);
            tratadores->fetch_add(1);
            // Se a thread não inicia, o corpo é destruído sem rodar e a conexão fecha aqui.
            std::function<void()> pedido = [pr, &emissor, &prazos, tratadores, partes, conexoes, adiados,
                                            resposta_503] {
                struct Conta {
                    std::shared_ptr<std::atomic<std::size_t>> n;
                    ~Conta() { n->fetch_sub(1); }
                } conta{tratadores};
                struct Vez {
                    PartesDasAbas& partes;
                    std::uint32_t aba;
                    Reserva& reserva;
                    bool solta = false;
                    void soltar(std::uint64_t fica) {
                        reserva.reduzir_para(fica);
                        if (!std::exchange(solta, true)) partes.soltar_vez(aba);
                    }
                    ~Vez() { soltar(0); }
                } vez{*partes, pr->aba, pr->reserva};
                struct Segurado {
                    PartesDasAbas& partes;
                    std::uint32_t aba;
                    bool seguro = false;
                    ~Segurado() {
                        if (seguro) partes.soltar_segurado(aba);
                    }
                } segurado{*partes, pr->aba};
                auto numero = conexoes->registrar(pr->conexao.fd());
                if (!numero) return;
                struct Soltar {
                    ConexoesEmCurso& c;
                    std::uint64_t n;
                    plataforma::Descritor& d;
                    ~Soltar() { c.soltar(n, std::move(d)); }
                } soltar{*conexoes, *numero, pr->conexao};
                const int fd = pr->conexao.fd();
                auto segurar = [&](std::uint64_t fica) {
                    if (auto motivo = partes->segurar(pr->aba)) {
                        // A recusa é pequena e a conexão acabou de chegar: cabe no soquete.
                        if (plataforma::enviar_sem_esperar(fd, *resposta_503)) {
                            plataforma::encerrar_envio(fd);
                            adiados->recusado(pr->cabeca.caminho, std::chrono::steady_clock::now(), *motivo);
                        }
                        return false;
                    }
                    segurado.seguro = true;
                    vez.soltar(fica);
                    return true;
                };
                servir_pedido(fd, std::move(pr->bytes), pr->fim_da_cabeca, pr->cabeca, emissor, prazos, *conexoes,
                              *numero, segurar);
            };
            if (!ociosas->entregar(pedido)) {
                auto r = iniciar(threads, [ociosas, acabadas, pedido = std::move(pedido)]() mutable {
                    ociosas->servir(std::move(pedido));
                    acabadas->fetch_add(1, std::memory_order_relaxed);
                });
                if (!r) {
                    tratadores->fetch_sub(1);
                    partes->soltar_vez(aba);
                }
            }
        }
        // Esperou a vez além do prazo (todas as threads presas, ativos lentos, ou a parte da aba
        // ocupada): 503. A fila está em ordem de prazo.
        while (!fila.empty() && fila.front().prazo <= agora) {
            adiar(std::move(fila.front().conexao), fila.front().cabeca, "sem vez a tempo");
            tirar_da_fila(fila.begin());
        }

        // Prazos vencidos: fecham sem resposta (a cabeça ou o corpo que não chegou inteiro a tempo). O
        // corpo parado por falta de orçamento além do prazo de recebimento não é culpa do cliente:
        // recebe 503 e tenta de novo.
        std::erase_if(pendentes, [&](const Pendente& p) { return p.prazo <= agora; });
        std::erase_if(corpos, [&](Autorizado& c) {
            if (c.prazo > agora) return false;
            if (c.sem_orcamento) {
                adiar(std::move(c.conexao), c.cabeca,
                      fmt::format("{} de {} bytes lidos, parado sem lugar no orçamento", c.recebido(), c.cabeca.tamanho));
                return true;
            }
            atrasados.recusado(c.cabeca.caminho, agora, fmt::format("{} de {} bytes", c.recebido(), c.cabeca.tamanho));
            return true;
        });
        recusas.resumir(agora);
        desconhecidas.resumir(agora);
        adiados->resumir(agora);
        atrasados.resumir(agora);

        // As conexões novas.
        if (vigiados[0].pronto) {
            for (int k = 0; k < 64; ++k) {
                auto c = plataforma::aceitar_sem_esperar(ouvinte.fd());
                if (c && !*c) break;
                if (!c) {
                    // Sem descritores livres: a mais antiga das que esperam dá lugar.
                    if (c.error().faltam_descritores && !pendentes.empty()) {
                        pendentes.pop_front();
                        continue;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    break;
                }
                if (pendentes.size() >= kTetoDePendentes) pendentes.pop_front();
                pendentes.push_back(Pendente{std::move(**c), LeitorDeCabeca{autorizacao}, agora,
                                             agora + prazos.recebimento});
            }
        }
    }
}

}  // namespace uvo::ponto_local
