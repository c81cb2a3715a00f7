#include "lib/ponto_local/interno.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/ponto_local/relays.hpp"
#include "plataforma/soquete_servidor.hpp"
#include "plataforma/threads.hpp"

namespace uvo::ponto_local {

namespace {

// Próximo ponto de código de um UTF-8; sequência inválida vira U+FFFD.
char32_t proximo_codigo(std::string_view s, std::size_t& i) {
    UChar32 c = 0;
    auto n = static_cast<int32_t>(s.size());
    auto pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, n, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

// Palavras separadas por espaço Unicode, como o split_whitespace.
std::vector<std::string_view> palavras(std::string_view s) {
    std::vector<std::string_view> r;
    std::size_t i = 0, inicio = std::string_view::npos;
    while (i < s.size()) {
        std::size_t antes = i;
        char32_t c = proximo_codigo(s, i);
        if (eh_espaco_unicode(c)) {
            if (inicio != std::string_view::npos) r.push_back(s.substr(inicio, antes - inicio));
            inicio = std::string_view::npos;
        } else if (inicio == std::string_view::npos) {
            inicio = antes;
        }
    }
    if (inicio != std::string_view::npos) r.push_back(s.substr(inicio));
    return r;
}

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

// Acha o primeiro CR LF CR LF; `de` é onde pode começar (o que veio antes já foi procurado).
std::size_t achar_terminador(std::string_view buf, std::size_t de) { return buf.find("\r\n\r\n", de); }

void registrar(std::string_view texto) { (void)escrever_registro(texto); }

}  // namespace

std::string resposta_http(std::string_view status, std::string_view corpo) {
    std::string r;
    r.reserve(96 + corpo.size());
    r += "HTTP/1.1 ";
    r += status;
    r += "\r\nContent-Type: application/json\r\nContent-Length: ";
    r += std::to_string(corpo.size());
    r += "\r\nConnection: close\r\n\r\n";
    r += corpo;
    return r;
}

std::expected<void, std::string> responder_http(int conexao, std::string_view status, std::string_view corpo) {
    return plataforma::enviar_tudo_ao_soquete(conexao, resposta_http(status, corpo));
}

bool primeiro_status_da_aba(std::uint32_t aba) {
    static std::mutex trava;
    static std::set<std::uint32_t> vistas;
    std::lock_guard g(trava);
    return vistas.insert(aba).second;
}

std::string texto_em_depuracao(std::string_view texto) {
    std::string r = "\"";
    std::size_t i = 0;
    while (i < texto.size()) {
        std::size_t antes = i;
        char32_t c = proximo_codigo(texto, i);
        switch (c) {
            case '"': r += "\\\""; continue;
            case '\\': r += "\\\\"; continue;
            case '\t': r += "\\t"; continue;
            case '\r': r += "\\r"; continue;
            case '\n': r += "\\n"; continue;
            case 0: r += "\\0"; continue;
            default: break;
        }
        auto cp = static_cast<UChar32>(c);
        bool imprimivel = true;
        switch (u_charType(cp)) {
            case U_CONTROL_CHAR:
            case U_FORMAT_CHAR:
            case U_SURROGATE:
            case U_PRIVATE_USE_CHAR:
            case U_UNASSIGNED:
            case U_LINE_SEPARATOR:
            case U_PARAGRAPH_SEPARATOR:
                imprimivel = false;
                break;
            case U_SPACE_SEPARATOR:
                imprimivel = c == ' ';
                break;
            default:
                break;
        }
        // Marcas que se juntam ao caractere anterior também saem escapadas.
        if (imprimivel && u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) imprimivel = false;
        if (imprimivel && c != 0xFFFD) {
            r.append(texto.substr(antes, i - antes));
        } else if (imprimivel) {
            r += "\xEF\xBF\xBD";
        } else {
            r += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
    r += '"';
    return r;
}

std::string lista_em_depuracao(const std::vector<std::string>& textos) {
    std::string r = "[";
    for (std::size_t i = 0; i < textos.size(); ++i) {
        if (i) r += ", ";
        r += texto_em_depuracao(textos[i]);
    }
    r += ']';
    return r;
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

bool iguais_em_tempo_constante(std::string_view a, std::string_view b) {
    // Percorre sempre o maior dos dois; a diferença de tamanho entra no acumulado.
    std::size_t n = std::max(a.size(), b.size());
    volatile unsigned char dif = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        dif = static_cast<unsigned char>(dif | (x ^ y));
    }
    return dif == 0;
}

CabecaDoPedido ler_cabeca_do_pedido(std::string_view bytes, std::string_view autorizacao) {
    CabecaDoPedido r;
    std::string texto = utf8_com_perdas(bytes);
    std::string_view resto = texto;
    bool primeira = true;
    for (;;) {
        auto fim = resto.find("\r\n");
        std::string_view linha = resto.substr(0, fim);
        if (primeira) {
            auto p = palavras(linha);
            if (p.size() >= 2) r.caminho = std::string(p[1]);
            primeira = false;
        } else if (auto dois = linha.find(':'); dois != std::string_view::npos) {
            std::string_view nome = aparar(linha.substr(0, dois));
            std::string_view valor = aparar(linha.substr(dois + 1));
            if (igual_sem_caixa_ascii(nome, "authorization")) {
                r.autorizado = iguais_em_tempo_constante(valor, autorizacao);
            } else if (igual_sem_caixa_ascii(nome, "content-length")) {
                r.tamanho = decimal_sem_sinal<std::uint64_t>(valor).value_or(0);
            }
        }
        if (fim == std::string_view::npos) break;
        resto.remove_prefix(fim + 2);
    }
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
    if (auto v = ler_json(bytes)) return std::move(*v);
    if (auto v = ler_json(utf8_com_perdas(bytes))) return std::move(*v);
    return nullptr;
}

void atender_conexao(plataforma::Descritor conexao, Emissor& emissor, std::string_view token,
                     const PrazosDoReceptor& prazos) {
    const int fd = conexao.fd();
    if (!plataforma::definir_prazo_de_recebimento(fd, prazos.recebimento)) return;
    // Um cliente que não lê não prende a thread na escrita da resposta.
    if (!plataforma::definir_prazo_de_envio(fd, prazos.envio)) return;

    std::string buf;
    char bloco[kBytesPorRecebimento];
    std::size_t fim_da_cabeca = std::string::npos;
    for (;;) {
        auto n = plataforma::receber_do_soquete(fd, bloco, sizeof bloco);
        if (!n || *n == 0) return;  // fim, desligada, prazo ou erro: fecha sem resposta
        std::size_t antes = buf.size();
        buf.append(bloco, *n);
        if (buf.size() >= 4) {
            auto p = achar_terminador(buf, antes >= 3 ? antes - 3 : 0);
            if (p != std::string::npos) {
                fim_da_cabeca = p + 4;
                break;
            }
        }
        if (buf.size() > kTetoDaCabeca) return;
    }

    const std::string autorizacao = "Bearer " + std::string(token);
    CabecaDoPedido cabeca = ler_cabeca_do_pedido(std::string_view(buf).substr(0, fim_da_cabeca), autorizacao);

    if (!cabeca.autorizado) {
        if (responder_http(fd, "401 Unauthorized", "{}"))
            registrar(fmt::format("receptor: pedido sem token válido em {}", cabeca.caminho));
        return;
    }
    if (cabeca.tamanho > kTetoDoCorpo) {
        if (responder_http(fd, "413 Payload Too Large", "{}"))
            registrar(fmt::format("receptor: corpo de {} bytes em {}, acima do teto", cabeca.tamanho, cabeca.caminho));
        return;
    }

    const std::size_t total = fim_da_cabeca + static_cast<std::size_t>(cabeca.tamanho);
    while (buf.size() < total) {
        auto n = plataforma::receber_do_soquete(fd, bloco, std::min(sizeof bloco, total - buf.size()));
        if (!n) {
            if (n.error().tipo == plataforma::FalhaDeRecebimento::desligada) break;
            return;  // prazo ou outro erro: fecha sem resposta
        }
        if (*n == 0) break;  // corpo curto: vale o que chegou
        buf.append(bloco, *n);
    }
    std::string_view bytes_do_corpo = std::string_view(buf).substr(fim_da_cabeca);
    if (bytes_do_corpo.size() > cabeca.tamanho) bytes_do_corpo = bytes_do_corpo.substr(0, cabeca.tamanho);
    Json corpo = corpo_do_pedido(bytes_do_corpo);
    std::string().swap(buf);  // o corpo cru não fica preso enquanto um tratador espera

    RotaDoPedido rota = rota_do_caminho(cabeca.caminho);
    if (rota.rota == "agendar") {
        (void)atender_agendar(std::move(conexao), emissor, rota.aba, std::move(corpo), prazos.agenda, prazos.envio);
        return;
    }
    if (rota.rota == "hook" && corpo.is_object()) {
        auto it = corpo.find("hook_event_name");
        if (it != corpo.end() && it->is_string() && it->get_ref<const std::string&>() == "PermissionRequest") {
            (void)atender_pedido_de_permissao(std::move(conexao), emissor, rota.aba, std::move(corpo),
                                              prazos.permissao, prazos.envio);
            return;
        }
    }

    if (!responder_http(fd, "200 OK", "{}")) return;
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
        registrar(fmt::format("hook aba={} {} chaves={}{}", rota.aba, evento,
                              lista_em_depuracao(nomes_dos_membros(corpo)), segundo_plano));
        (void)emitir_evento_aba(emissor, "aba-hook", EventoAba{rota.aba, std::move(corpo)});
    }
}

void escutar_receptor(plataforma::Ouvinte ouvinte, Emissor& emissor, std::string token, PrazosDoReceptor prazos,
                      IniciadorDeThread iniciar) {
    if (token.empty())
        registrar("receptor: aviso: token vazio; o ponto local recusa todo pedido");
    if (!iniciar) {
        iniciar = [](std::function<void()> corpo) { return plataforma::iniciar_thread({}, 0, std::move(corpo)); };
    }
    for (;;) {
        auto conexao = ouvinte.aceitar();
        if (!conexao) {
            // Sem descritores livres, por exemplo: uma pausa curta evita girar em falso.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        auto fd = std::make_shared<plataforma::Descritor>(std::move(*conexao));
        // Se a thread não inicia, o corpo é destruído sem rodar e a conexão fecha aqui.
        (void)iniciar([fd, &emissor, token, prazos] {
            atender_conexao(std::move(*fd), emissor, token, prazos);
        });
    }
}

}  // namespace uvo::ponto_local
