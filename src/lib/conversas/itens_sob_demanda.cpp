// Os itens de exibição de uma linha pelo simdjson sob demanda. A primeira leitura de uma conversa
// monta dezenas de milhares de itens: a árvore completa de cada linha (montada e depois percorrida
// chave a chave) e os textos desescapados para serem escapados de novo custavam mais que ler o
// arquivo. Aqui a linha é percorrida uma vez; o que os itens não usam é só conferido, e um texto
// que já está na forma do escritor do programa (a mesma do JSON.stringify que escreve os
// transcripts) vai para a saída como está. O resultado é o mesmo do leitor completo
// (ler_linha_conversa), que fica com toda linha que este não sabe fazer igual.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace od = simdjson::ondemand;

namespace {

// Mais fundo que isso, o leitor completo decide (o teto dele é 128).
constexpr int kProfundidade = 64;
constexpr std::uint64_t kLinhasDeDiff = 400;

// Um pedaço do texto de apoio (posição e tamanho: o texto cresce e muda de lugar).
// Ou um texto da linha que já sai como está (`como_esta`, sem cópia).
struct Trecho {
    std::size_t inicio = 0, tamanho = 0;
    bool tem = false;
    std::string_view como_esta;
};

// Um texto JSON: o cru (entre as aspas) e, quando preciso, o desescapado.
struct Texto {
    std::string_view com_aspas;  // o cru com as aspas, quando está na forma do escritor
    std::string_view valor;      // o desescapado, quando já se sabe
    std::size_t tamanho_do_valor = 0;  // quando canonico
    bool canonico = false;
    bool desescapado = false;
};

template <class N>
void escrever_inteiro(N n, std::string& saida) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    saida.append(buf, r.ptr);
}

int hex(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Onde acaba o escape que começa em `i` (a barra), se ele é um dos que o escritor do programa
// usa (\" \\ \b \f \n \r \t e \u00xx minúsculo para os outros controles); 0 se não é.
std::size_t fim_do_escape(const char* c, std::size_t i, std::size_t n) {
    if (i + 1 >= n) return 0;
    switch (c[i + 1]) {
        case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
            return i + 2;
        case 'u': {
            if (i + 6 > n || c[i + 2] != '0' || c[i + 3] != '0' || (c[i + 4] != '0' && c[i + 4] != '1')) return 0;
            const char b = c[i + 5];
            if (!((b >= '0' && b <= '9') || (b >= 'a' && b <= 'f'))) return 0;
            const int cp = (c[i + 4] - '0') * 16 + hex(b);
            if (cp == '\b' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r') return 0;
            return i + 6;
        }
        default:
            return 0;
    }
}

// O cru (entre as aspas) está como o escritor do programa escreveria o texto desescapado? Só os
// escapes que ele usa e nenhum controle cru. `economia`: quantos bytes o desescape tira (o valor
// tem o tamanho do cru menos ela; zero quando não há escape).
bool forma_do_escritor(std::string_view cru, std::size_t& economia) {
    const char* c = cru.data();
    const std::size_t n = cru.size();
    std::size_t i = 0;
    economia = 0;
#if defined(__SSE2__)
    // O cru está dentro da linha, que tem a folga depois do fim: o último pedaço também é lido
    // com 16 bytes, e o que passa do fim do texto não conta.
    const __m128i limite = _mm_set1_epi8(0x1F), barra = _mm_set1_epi8('\\');
    std::size_t livre = 0;  // o primeiro byte que nenhum escape já tomou
    while (i < n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const unsigned validos = n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1;
        if (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, limite), limite))) & validos)
            return false;  // controle cru
        auto barras = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, barra))) & validos;
        for (; barras; barras &= barras - 1) {
            const std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(barras));
            if (j < livre) continue;  // a segunda barra de um escape da barra
            const std::size_t fim = fim_do_escape(c, j, n);
            if (fim == 0) return false;
            economia += fim - j - 1;
            livre = fim;
        }
        i = std::max(i + 16, livre);
    }
#else
    while (i < n) {
        const auto b = static_cast<unsigned char>(c[i]);
        if (b < 0x20) return false;
        if (b != '\\') {
            ++i;
            continue;
        }
        const std::size_t fim = fim_do_escape(c, i, n);
        if (fim == 0) return false;
        economia += fim - i - 1;
        i = fim;
    }
#endif
    return true;
}

// cortar_texto_longo de um texto longo, escrito direto do cru na forma do escritor (sem
// desescapar e escapar de novo): o corte acha no cru o byte kTextoLongo do valor. Um escape dá um
// byte ASCII, nunca o meio de um caractere: voltar até a fronteira anda só em bytes crus.
void escrever_cortado(std::string_view cru, std::size_t tamanho_do_valor, std::string& s) {
    std::size_t r = 0, v = 0;
    while (true) {
        const std::size_t barra = std::min(cru.find('\\', r), cru.size());
        if (v + (barra - r) > kTextoLongo) {
            r += kTextoLongo - v;
            v = kTextoLongo;
            break;
        }
        v += barra - r;
        r = barra;
        if (v == kTextoLongo || r == cru.size()) break;
        r = fim_do_escape(cru.data(), r, cru.size());
        ++v;
    }
    while (r > 0 && (static_cast<unsigned char>(cru[r]) & 0xC0) == 0x80) {
        --r;
        --v;
    }
    s += '"';
    s.append(cru.data(), r);
    s += "\\n\xE2\x80\xA6 (";
    escrever_inteiro((tamanho_do_valor - v) / 1024, s);
    s += " KB a mais, não mostrados)\"";
}

// Desescapa um cru na forma do escritor.
void desescapar(std::string_view c, std::string& d) {
    d.clear();
    std::size_t ini = 0;
    for (std::size_t i = c.find('\\'); i != std::string_view::npos; i = c.find('\\', ini)) {
        d.append(c.data() + ini, i - ini);
        const char e = c[i + 1];
        ini = i + 2;
        switch (e) {
            case 'b': d += '\b'; break;
            case 'f': d += '\f'; break;
            case 'n': d += '\n'; break;
            case 'r': d += '\r'; break;
            case 't': d += '\t'; break;
            case 'u':
                d += static_cast<char>(hex(c[i + 4]) * 16 + hex(c[i + 5]));
                ini = i + 6;
                break;
            default: d += e;
        }
    }
    d.append(c.data() + ini, c.size() - ini);
}

// O campo ou o valor dentro do resultado da iteração, sem movê-lo: mover o par (chave, valor) a
// cada campo parava o processador à espera da gravação na pilha. (O resultado não é const; só o
// acessor é.)
template <class T>
T& dentro(simdjson::simdjson_result<T>& r) {
    return const_cast<T&>(std::as_const(r).value_unsafe());
}

// A chave é `literal`? (comparação de tamanho fixo, sem chamar o memcmp)
template <std::size_t N>
bool eh(std::string_view k, const char (&literal)[N]) {
    return k.size() == N - 1 && std::memcmp(k.data(), literal, N - 1) == 0;
}

// A chave como está na linha, sem cópia. Uma chave com escape (ou controle cru) fica com o leitor
// completo: desescapada, podia ser uma das que os itens usam. A linha tem a folga depois do fim:
// 16 bytes lidos por vez mesmo perto dele.
bool chave(od::field& f, std::string_view& k) {
    const char* c = f.key().raw();
#if defined(__SSE2__)
    const __m128i limite = _mm_set1_epi8(0x1F), barra = _mm_set1_epi8('\\'), aspas = _mm_set1_epi8('"');
    for (std::size_t i = 0;; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const auto fim = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, aspas)));
        const auto ruins = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, limite), limite), _mm_cmpeq_epi8(v, barra))));
        if (!fim) {
            if (ruins) return false;
            continue;
        }
        const unsigned antes = (fim & (0u - fim)) - 1;  // os bytes antes das aspas
        if (ruins & antes) return false;
        k = std::string_view(c, i + static_cast<std::size_t>(__builtin_ctz(fim)));
        return true;
    }
#else
    std::size_t i = 0;
    while (c[i] != '"') {
        if (c[i] == '\\' || static_cast<unsigned char>(c[i]) < 0x20) return false;
        ++i;
    }
    k = std::string_view(c, i);
    return true;
#endif
}

// Cada campo do objeto, com a chave como está na linha, até o primeiro erro (de leitura ou de `f`).
template <class F>
bool cada_campo(od::object& o, F&& f) {
    for (auto c : o) {
        if (c.error() != simdjson::SUCCESS) return false;
        od::field& campo = dentro(c);
        std::string_view k;
        if (!chave(campo, k) || !f(k, campo.value())) return false;
    }
    return true;
}

// Um texto curto que decide o caminho (type, subtype), quando o valor é texto.
struct Nome {
    bool tem = false;
    std::string_view v;
    explicit operator bool() const { return tem; }
    std::string_view operator*() const { return v; }
    void reset() { *this = Nome{}; }
};

struct Bloco {
    bool objeto = false;
    Nome tipo;
    std::optional<Texto> texto;
    Trecho id, nome, entrada, tool_use_id;
    // O texto do resultado de uma ferramenta, como texto_do_resultado o daria.
    std::optional<Texto> resultado_texto;
    std::string resultado_junto;
    bool resultado_em_blocos = false;
    bool erro = false;
};

}  // namespace

struct MontadorDeItens::Estado {
    od::parser parser;
    std::string apoio;  // os valores escritos da linha
    std::deque<std::string> desescapados;
    std::size_t usados = 0;
    std::vector<Bloco> blocos;
    std::size_t n_blocos = 0;
    // Os membros de cada nível de objeto escrito, para pô-los em ordem de bytes.
    struct Membro {
        std::string_view chave;
        std::size_t inicio, tamanho;
    };
    struct Nivel {
        std::string texto;
        std::vector<Membro> membros;
    };
    std::vector<Nivel> niveis{kProfundidade + 3};

    // O registro da linha (numa chave repetida vale a última, como no leitor completo).
    bool lateral = false, resumo = false, so_no_transcript = false, meta = false;
    Nome tipo, subtipo;
    Trecho hora, uuid, pai, duracao, url, diff;
    bool uuid_texto = false;
    enum class Conteudo { nenhum, texto, blocos } conteudo = Conteudo::nenhum;
    Texto conteudo_texto;

    std::string& novo_desescapado() {
        if (usados == desescapados.size()) desescapados.emplace_back();
        return desescapados[usados++];
    }

    // O cru de um texto (o valor é um texto).
    static bool cru(od::value& v, std::string_view& com_aspas) {
        std::string_view t = v.raw_json_token();
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
        if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
        com_aspas = t;
        return true;
    }

    // Lê um texto; `precisa_do_valor`: o desescapado já agora.
    bool ler_texto(od::value& v, Texto& t, bool precisa_do_valor) {
        t = Texto{};
        std::string_view c;
        if (!cru(v, c)) return false;
        const std::string_view dentro = c.substr(1, c.size() - 2);
        std::size_t economia = 0;
        if (forma_do_escritor(dentro, economia)) {
            t.com_aspas = c;
            t.canonico = true;
            t.tamanho_do_valor = dentro.size() - economia;
            if (economia == 0) {
                t.valor = dentro;
                t.desescapado = true;
            } else if (precisa_do_valor) {
                std::string& d = novo_desescapado();
                desescapar(dentro, d);
                t.valor = d;
                t.desescapado = true;
            }
            return true;
        }
        // Fora da forma do escritor: o simdjson desescapa (e confere os escapes).
        if (v.get_string().get(t.valor) != simdjson::SUCCESS) return false;
        t.desescapado = true;
        return true;
    }

    // aparar_tudo(valor).empty(), sem desescapar quando o primeiro caractere já decide: um ASCII
    // visível que não começa escape.
    bool vazio_aparado(Texto& t) {
        if (t.canonico && t.com_aspas.size() > 2) {
            const char b = t.com_aspas[1];
            if (b > ' ' && b < 0x7F && b != '\\') return false;
        }
        return aparar_tudo(valor_de(t)).empty();
    }

    std::string_view valor_de(Texto& t) {
        if (!t.desescapado) {
            std::string& d = novo_desescapado();
            desescapar(t.com_aspas.substr(1, t.com_aspas.size() - 2), d);
            t.valor = d;
            t.desescapado = true;
        }
        return t.valor;
    }

    // Escreve o texto como escrever_texto_json escreveria o desescapado (cortado, se pedido).
    void escrever_texto(Texto& t, std::string& saida, bool cortar) {
        if (t.canonico && (!cortar || t.tamanho_do_valor <= kTextoLongo)) {
            saida += t.com_aspas;
            return;
        }
        if (t.canonico) {
            escrever_cortado(t.com_aspas.substr(1, t.com_aspas.size() - 2), t.tamanho_do_valor, saida);
            return;
        }
        const std::string_view v = valor_de(t);
        if (cortar && v.size() > kTextoLongo)
            escrever_texto_json(cortar_texto_longo(std::string(v)), saida);
        else
            escrever_texto_json(v, saida);
    }

    // Confere um valor inteiro e, com `saida`, escreve-o como escrever_elemento.
    bool valor(od::value& v, std::string* saida, bool cortar, int prof) {
        if (prof > kProfundidade) return false;
        od::json_type tipo_json;
        if (v.type().get(tipo_json) != simdjson::SUCCESS) return false;
        switch (tipo_json) {
            case od::json_type::object: {
                od::object o;
                if (v.get_object().get(o) != simdjson::SUCCESS) return false;
                return objeto(o, saida, cortar, prof + 1);
            }
            case od::json_type::array: {
                od::array a;
                if (v.get_array().get(a) != simdjson::SUCCESS) return false;
                if (saida) *saida += '[';
                bool primeiro = true;
                for (auto x : a) {
                    if (x.error() != simdjson::SUCCESS) return false;
                    od::value& e = dentro(x);
                    if (saida && !primeiro) *saida += ',';
                    primeiro = false;
                    if (!valor(e, saida, cortar, prof + 1)) return false;
                }
                if (saida) *saida += ']';
                return true;
            }
            case od::json_type::string: {
                Texto t;
                if (!ler_texto(v, t, false)) return false;
                if (saida) escrever_texto(t, *saida, cortar);
                return true;
            }
            case od::json_type::number: {
                od::number n;
                if (v.get_number().get(n) != simdjson::SUCCESS) return false;
                if (!saida) return true;
                switch (n.get_number_type()) {
                    case od::number_type::signed_integer: escrever_inteiro(n.get_int64(), *saida); break;
                    case od::number_type::unsigned_integer: escrever_inteiro(n.get_uint64(), *saida); break;
                    // O mesmo texto do escritor do programa (raro nos transcripts).
                    case od::number_type::floating_point_number: *saida += escrever_compacto(Json(n.get_double())); break;
                }
                return true;
            }
            case od::json_type::boolean: {
                bool b = false;
                if (v.get_bool().get(b) != simdjson::SUCCESS) return false;
                if (saida) *saida += b ? "true" : "false";
                return true;
            }
            case od::json_type::null: {
                bool nulo = false;
                if (v.is_null().get(nulo) != simdjson::SUCCESS || !nulo) return false;
                if (saida) *saida += "null";
                return true;
            }
        }
        return false;
    }

    bool conferir(od::value& v, int prof) { return valor(v, nullptr, false, prof); }

    // Um objeto escrito com as chaves em ordem de bytes, e numa chave repetida a última.
    bool objeto(od::object o, std::string* saida, bool cortar, int prof) {
        if (!saida) return cada_campo(o, [&](std::string_view, od::value& x) { return conferir(x, prof); });
        Nivel& n = niveis[static_cast<std::size_t>(prof)];
        n.texto.clear();
        n.membros.clear();
        bool ordenado = true;
        const bool lido = cada_campo(o, [&](std::string_view k, od::value& x) {
            const std::size_t ini = n.texto.size();
            if (!valor(x, &n.texto, cortar, prof)) return false;
            if (!n.membros.empty() && !(n.membros.back().chave < k)) ordenado = false;
            n.membros.push_back({k, ini, n.texto.size() - ini});
            return true;
        });
        if (!lido) return false;
        if (!ordenado)
            std::stable_sort(n.membros.begin(), n.membros.end(), [](const Membro& a, const Membro& b) { return a.chave < b.chave; });
        *saida += '{';
        bool primeiro = true;
        for (std::size_t i = 0; i < n.membros.size(); ++i) {
            const Membro& m = n.membros[i];
            if (i + 1 < n.membros.size() && n.membros[i + 1].chave == m.chave) continue;
            if (!primeiro) *saida += ',';
            primeiro = false;
            escrever_texto_json(m.chave, *saida);
            *saida += ':';
            saida->append(n.texto, m.inicio, m.tamanho);
        }
        *saida += '}';
        return true;
    }

    // O valor escrito no apoio.
    bool escrever(od::value& v, Trecho& t, bool cortar = false) {
        t = Trecho{};
        // Um texto na forma do escritor sai como está na linha: sem cópia para o apoio.
        od::json_type tipo_json;
        if (v.type().get(tipo_json) != simdjson::SUCCESS) return false;
        if (tipo_json == od::json_type::string) {
            Texto x;
            if (!ler_texto(v, x, false)) return false;
            if (x.canonico && (!cortar || x.tamanho_do_valor <= kTextoLongo)) {
                t.como_esta = x.com_aspas;
                t.tem = true;
                return true;
            }
            t.inicio = apoio.size();
            escrever_texto(x, apoio, cortar);
            t.tamanho = apoio.size() - t.inicio;
            t.tem = true;
            return true;
        }
        t.inicio = apoio.size();
        if (!valor(v, &apoio, cortar, 1)) return false;
        t.tamanho = apoio.size() - t.inicio;
        t.tem = true;
        return true;
    }

    // Um texto curto que decide o caminho (type, subtype): nada quando não é texto.
    bool texto_curto(od::value& v, Nome& t, int prof) {
        t.reset();
        od::json_type tipo_json;
        if (v.type().get(tipo_json) != simdjson::SUCCESS) return false;
        if (tipo_json != od::json_type::string) return conferir(v, prof);
        Texto x;
        if (!ler_texto(v, x, true)) return false;
        t.tem = true;
        t.v = x.valor;
        return true;
    }

    // true só quando o valor é o lógico true (eh_verdadeiro).
    bool verdadeiro(od::value& v, bool& b, int prof) {
        b = false;
        od::json_type tipo_json;
        if (v.type().get(tipo_json) != simdjson::SUCCESS) return false;
        if (tipo_json != od::json_type::boolean) return conferir(v, prof);
        return v.get_bool().get(b) == simdjson::SUCCESS;
    }

    // Um texto, ou nada quando o valor é de outro tipo.
    bool texto_ou_nada(od::value& v, std::optional<Texto>& t, bool precisa_do_valor, int prof) {
        t.reset();
        od::json_type tipo_json;
        if (v.type().get(tipo_json) != simdjson::SUCCESS) return false;
        if (tipo_json != od::json_type::string) return conferir(v, prof);
        t.emplace();
        return ler_texto(v, *t, precisa_do_valor);
    }

    // O conteúdo de um tool_result em blocos: texto_do_resultado.
    bool resultado_em_blocos(od::array a, std::string& r, int prof) {
        r.clear();
        bool primeiro = true;
        for (auto x : a) {
            if (x.error() != simdjson::SUCCESS) return false;
            od::value& e = dentro(x);
            if (!primeiro) r += '\n';
            primeiro = false;
            od::json_type tipo_json;
            if (e.type().get(tipo_json) != simdjson::SUCCESS) return false;
            if (tipo_json != od::json_type::object) {
                if (!conferir(e, prof + 1)) return false;
                continue;
            }
            od::object o;
            if (e.get_object().get(o) != simdjson::SUCCESS) return false;
            Nome tipo_bloco;
            std::optional<Texto> texto;
            const bool lido = cada_campo(o, [&](std::string_view k, od::value& x) {
                if (eh(k, "type")) return texto_curto(x, tipo_bloco, prof + 2);
                if (eh(k, "text")) return texto_ou_nada(x, texto, true, prof + 2);
                return conferir(x, prof + 2);
            });
            if (!lido) return false;
            if (!tipo_bloco) continue;
            if (eh(*tipo_bloco, "text")) {
                if (texto) r += texto->valor;
            } else if (eh(*tipo_bloco, "image")) {
                r += "[imagem]";
            }
        }
        return true;
    }

    Bloco& novo_bloco() {
        if (n_blocos == blocos.size()) blocos.emplace_back();
        Bloco& b = blocos[n_blocos++];
        b.objeto = false;
        b.tipo.reset();
        b.texto.reset();
        b.id = b.nome = b.entrada = b.tool_use_id = Trecho{};
        b.resultado_texto.reset();
        b.resultado_junto.clear();
        b.resultado_em_blocos = false;
        b.erro = false;
        return b;
    }

    // Um bloco do conteúdo da mensagem: os campos que algum item usa.
    bool bloco(od::value& v, int prof) {
        Bloco& b = novo_bloco();
        od::json_type tipo_json;
        if (v.type().get(tipo_json) != simdjson::SUCCESS) return false;
        if (tipo_json != od::json_type::object) return conferir(v, prof);
        od::object o;
        if (v.get_object().get(o) != simdjson::SUCCESS) return false;
        b.objeto = true;
        return cada_campo(o, [&](std::string_view k, od::value& x) {
            if (eh(k, "type")) return texto_curto(x, b.tipo, prof + 1);
            if (eh(k, "text")) return texto_ou_nada(x, b.texto, false, prof + 1);
            if (eh(k, "id")) return escrever(x, b.id);
            if (eh(k, "name")) return escrever(x, b.nome);
            if (eh(k, "input")) return escrever(x, b.entrada, true);
            if (eh(k, "tool_use_id")) return escrever(x, b.tool_use_id);
            if (eh(k, "is_error")) return verdadeiro(x, b.erro, prof + 1);
            if (!eh(k, "content")) return conferir(x, prof + 1);
            b.resultado_texto.reset();
            b.resultado_em_blocos = false;
            if (x.type().get(tipo_json) != simdjson::SUCCESS) return false;
            if (tipo_json == od::json_type::string) {
                b.resultado_texto.emplace();
                return ler_texto(x, *b.resultado_texto, false);
            }
            if (tipo_json == od::json_type::array) {
                od::array a;
                const bool ok = x.get_array().get(a) == simdjson::SUCCESS && resultado_em_blocos(a, b.resultado_junto, prof + 1);
                b.resultado_em_blocos = true;
                return ok;
            }
            return conferir(x, prof + 1);
        });
    }

    // Os campos de `v` quando é objeto; outro valor só é conferido.
    template <class F>
    bool campos_ou_conferir(od::value& v, int prof, F&& f) {
        od::json_type tipo_json;
        if (v.type().get(tipo_json) != simdjson::SUCCESS) return false;
        if (tipo_json != od::json_type::object) return conferir(v, prof);
        od::object o;
        return v.get_object().get(o) == simdjson::SUCCESS && cada_campo(o, f);
    }

    bool mensagem(od::value& v) {
        conteudo = Conteudo::nenhum;
        return campos_ou_conferir(v, 1, [&](std::string_view k, od::value& x) {
            if (!eh(k, "content")) return conferir(x, 2);
            conteudo = Conteudo::nenhum;
            n_blocos = 0;
            od::json_type tipo_json;
            if (x.type().get(tipo_json) != simdjson::SUCCESS) return false;
            if (tipo_json == od::json_type::string) {
                if (!ler_texto(x, conteudo_texto, false)) return false;
                conteudo = Conteudo::texto;
                return true;
            }
            if (tipo_json != od::json_type::array) return conferir(x, 2);
            od::array a;
            if (x.get_array().get(a) != simdjson::SUCCESS) return false;
            for (auto y : a) {
                if (y.error() != simdjson::SUCCESS || !bloco(dentro(y), 3)) return false;
            }
            conteudo = Conteudo::blocos;
            return true;
        });
    }

    // Os blocos do diff (blocos_do_diff) de um structuredPatch.
    bool diff_de(od::array hunks) {
        diff.inicio = apoio.size();
        std::uint64_t orcamento = kLinhasDeDiff;
        apoio += '[';
        bool primeiro = true;
        for (auto x : hunks) {
            if (x.error() != simdjson::SUCCESS) return false;
            od::value& h = dentro(x);
            if (!primeiro) apoio += ',';
            primeiro = false;
            od::json_type tipo_json;
            if (h.type().get(tipo_json) != simdjson::SUCCESS) return false;
            if (tipo_json != od::json_type::object) {
                if (!conferir(h, 3)) return false;
                apoio += R"({"inicio":null,"linhas":[],"novoInicio":null})";
                continue;
            }
            od::object o;
            if (h.get_object().get(o) != simdjson::SUCCESS) return false;
            // Escritos à parte (num nível que os objetos não usam) e juntos no fim, na ordem das chaves.
            Nivel& n = niveis[kProfundidade + 2];
            n.texto.clear();
            Trecho inicio, novo, linhas;
            const std::uint64_t orcamento_antes = orcamento;
            const bool lido = cada_campo(o, [&](std::string_view k, od::value& v) {
                Trecho* alvo = eh(k, "oldStart") ? &inicio : eh(k, "newStart") ? &novo : nullptr;
                if (alvo) {
                    alvo->inicio = n.texto.size();
                    if (!valor(v, &n.texto, false, 4)) return false;
                    alvo->tamanho = n.texto.size() - alvo->inicio;
                    alvo->tem = true;
                    return true;
                }
                if (!eh(k, "lines")) return conferir(v, 4);
                // Vale o último "lines": o orçamento volta ao que era antes do anterior.
                orcamento = orcamento_antes;
                linhas = Trecho{n.texto.size(), 0, true, {}};
                if (v.type().get(tipo_json) != simdjson::SUCCESS) return false;
                if (tipo_json != od::json_type::array) {
                    linhas.tem = false;
                    return conferir(v, 4);
                }
                od::array a;
                if (v.get_array().get(a) != simdjson::SUCCESS) return false;
                bool primeira = true;
                for (auto y : a) {
                    if (y.error() != simdjson::SUCCESS) return false;
                    od::value& l = dentro(y);
                    if (orcamento == 0) {
                        if (!conferir(l, 5)) return false;
                        continue;
                    }
                    if (!primeira) n.texto += ',';
                    primeira = false;
                    if (!valor(l, &n.texto, false, 5)) return false;
                    --orcamento;
                }
                linhas.tamanho = n.texto.size() - linhas.inicio;
                return true;
            });
            if (!lido) return false;
            auto parte = [&](const Trecho& t) { return std::string_view(n.texto).substr(t.inicio, t.tamanho); };
            apoio += "{\"inicio\":";
            apoio += inicio.tem ? parte(inicio) : "null";
            apoio += ",\"linhas\":[";
            if (linhas.tem) apoio += parte(linhas);
            apoio += "],\"novoInicio\":";
            apoio += novo.tem ? parte(novo) : "null";
            apoio += '}';
        }
        apoio += ']';
        diff.tamanho = apoio.size() - diff.inicio;
        diff.tem = true;
        return true;
    }

    bool resultado_da_ferramenta(od::value& v) {
        diff = Trecho{};
        return campos_ou_conferir(v, 1, [&](std::string_view k, od::value& x) {
            if (!eh(k, "structuredPatch")) return conferir(x, 2);
            diff = Trecho{};
            od::json_type tipo_json;
            if (x.type().get(tipo_json) != simdjson::SUCCESS) return false;
            if (tipo_json != od::json_type::array) return conferir(x, 2);
            od::array a;
            return x.get_array().get(a) == simdjson::SUCCESS && diff_de(a);
        });
    }

    void limpar() {
        apoio.clear();
        usados = 0;
        n_blocos = 0;
        lateral = resumo = so_no_transcript = meta = false;
        tipo.reset();
        subtipo.reset();
        // Uma a uma: em cadeia, cada cópia lia a gravação anterior ainda na fila.
        for (Trecho* t : {&hora, &uuid, &pai, &duracao, &url, &diff}) *t = Trecho{};
        uuid_texto = false;
        conteudo = Conteudo::nenhum;
    }

    // A linha inteira percorrida e conferida; false: fica com o leitor completo.
    bool ler(const char* linha, std::size_t tamanho) {
        limpar();
        od::document doc;
        if (parser.iterate(linha, tamanho, tamanho + kFolga).get(doc) != simdjson::SUCCESS) return false;
        od::json_type tipo_json;
        if (doc.type().get(tipo_json) != simdjson::SUCCESS) return false;
        if (tipo_json != od::json_type::object) return false;
        od::object raiz;
        if (doc.get_object().get(raiz) != simdjson::SUCCESS) return false;
        for (auto c : raiz) {
            if (c.error() != simdjson::SUCCESS) return false;
            od::field& f = dentro(c);
            std::string_view k;
            if (!chave(f, k)) return false;
            od::value& x = f.value();
            bool ok;
            if (eh(k, "type")) ok = texto_curto(x, tipo, 1);
            else if (eh(k, "message")) ok = mensagem(x);
            else if (eh(k, "timestamp")) ok = escrever(x, hora);
            else if (eh(k, "uuid")) {
                if (x.type().get(tipo_json) != simdjson::SUCCESS) return false;
                uuid_texto = tipo_json == od::json_type::string;
                ok = escrever(x, uuid);
            } else if (eh(k, "parentUuid")) ok = escrever(x, pai);
            else if (eh(k, "isSidechain")) ok = verdadeiro(x, lateral, 1);
            else if (eh(k, "isMeta")) ok = verdadeiro(x, meta, 1);
            else if (eh(k, "isCompactSummary")) ok = verdadeiro(x, resumo, 1);
            else if (eh(k, "isVisibleInTranscriptOnly")) ok = verdadeiro(x, so_no_transcript, 1);
            else if (eh(k, "toolUseResult")) ok = resultado_da_ferramenta(x);
            else if (eh(k, "subtype")) ok = texto_curto(x, subtipo, 1);
            else if (eh(k, "durationMs")) ok = escrever(x, duracao);
            else if (eh(k, "url")) ok = escrever(x, url);
            else ok = conferir(x, 1);
            if (!ok) return false;
        }
        // Nada depois do objeto (fora espaços).
        const char* onde = nullptr;
        return doc.current_location().get(onde) == simdjson::OUT_OF_BOUNDS;
    }

    // Os itens são escritos direto, com as chaves de cada tipo já em ordem de bytes (a mesma
    // saída do Item, sem montar um por linha).
    void valor_ou_nulo(const Trecho& t, std::string& s) const {
        if (!t.tem) s += "null";
        else if (!t.como_esta.empty()) s += t.como_esta;
        else s.append(apoio, t.inicio, t.tamanho);
    }

    void aviso(std::string_view texto, std::string& s) const {
        s += "{\"hora\":";
        valor_ou_nulo(hora, s);
        s += ",\"texto\":";
        escrever_texto_json(texto, s);
        s += ",\"tipo\":\"aviso\"}";
    }

    // `pronto`: o texto já como sairia (JSON), quando se sabe sem desescapar.
    void pedido(std::string_view texto, std::uint64_t imagens, std::uint64_t documentos, std::string& s,
                std::string_view pronto = {}) const {
        s += '{';
        if (documentos > 0) {
            s += "\"documentos\":";
            escrever_inteiro(documentos, s);
            s += ',';
        }
        s += "\"hora\":";
        valor_ou_nulo(hora, s);
        s += ",\"imagens\":";
        escrever_inteiro(imagens, s);
        if (uuid_texto) {
            s += ",\"pai\":";
            valor_ou_nulo(pai, s);
        }
        s += ",\"texto\":";
        if (!pronto.empty()) s += pronto;
        else escrever_texto_json(tirar_conteudo_colado(texto), s);
        s += ",\"tipo\":\"pedido\"";
        if (uuid_texto) {
            s += ",\"uuid\":";
            valor_ou_nulo(uuid, s);
        }
        s += '}';
    }

    // Um pedido em texto sai como está quando nada o muda: começa e acaba num caractere visível
    // (nada a aparar; não é interrupção nem marca do sistema, que começam por "[" e "<") e não
    // tem conteúdo colado.
    static bool pedido_como_esta(const Texto& t) {
        if (!t.canonico) return false;
        const std::string_view c = t.com_aspas.substr(1, t.com_aspas.size() - 2);
        if (c.empty()) return false;
        auto visivel = [](char b) { return b > ' ' && b < 0x7F; };
        const char primeiro = c.front(), ultimo = c.back();
        if (!visivel(primeiro) || primeiro == '\\' || primeiro == '[' || primeiro == '<') return false;
        // O último é cru só sem barra antes dele (com barra, pode ser o fim de um escape).
        if (!visivel(ultimo) || ultimo == '\\' || (c.size() > 1 && c[c.size() - 2] == '\\')) return false;
        return c.find("pasted_content") == std::string_view::npos;
    }

    bool do_usuario(ItensEscritos& itens) {
        if (meta) return true;
        if (conteudo == Conteudo::texto) {
            if (pedido_como_esta(conteudo_texto)) {
                pedido({}, 0, 0, itens.novo_item(), conteudo_texto.com_aspas);
                return true;
            }
            const std::string_view t = valor_de(conteudo_texto);
            if (foi_interrompido(t)) {
                aviso("vez interrompida", itens.novo_item());
                return true;
            }
            if (e_marca_do_sistema(t)) return false;
            if (aparar_tudo(t).empty()) return true;
            pedido(t, 0, 0, itens.novo_item());
            return true;
        }
        if (conteudo != Conteudo::blocos) return true;
        // As marcas do sistema ficam com o leitor completo: conferidas antes de escrever qualquer item.
        for (std::size_t i = 0; i < n_blocos; ++i) {
            Bloco& b = blocos[i];
            if (!b.objeto || !b.tipo || !eh(*b.tipo, "text") || !b.texto) continue;
            const std::string_view t = valor_de(*b.texto);
            if (!foi_interrompido(t) && e_marca_do_sistema(t)) return false;
        }
        std::string p;
        std::uint64_t imagens = 0, documentos = 0;
        for (std::size_t i = 0; i < n_blocos; ++i) {
            Bloco& b = blocos[i];
            if (!b.objeto || !b.tipo) continue;
            const std::string_view tipo_bloco = *b.tipo;
            if (eh(tipo_bloco, "text")) {
                const std::string_view t = b.texto ? valor_de(*b.texto) : std::string_view();
                if (foi_interrompido(t)) aviso("vez interrompida", itens.novo_item());
                else if (!t.starts_with("[Image: source:")) p += t;
            } else if (eh(tipo_bloco, "image")) {
                ++imagens;
            } else if (eh(tipo_bloco, "document")) {
                ++documentos;
            } else if (eh(tipo_bloco, "tool_result")) {
                std::string& s = itens.novo_item();
                s += '{';
                if (diff.tem) {
                    s += "\"diff\":";
                    valor_ou_nulo(diff, s);
                    s += ',';
                }
                s += b.erro ? "\"erro\":true,\"id\":" : "\"erro\":false,\"id\":";
                valor_ou_nulo(b.tool_use_id, s);
                s += ",\"texto\":";
                if (b.resultado_texto) escrever_texto(*b.resultado_texto, s, true);
                else if (b.resultado_em_blocos) escrever_texto_json(cortar_texto_longo(b.resultado_junto), s);
                else s += "\"\"";
                s += ",\"tipo\":\"resultado\"}";
            }
        }
        if (!aparar_tudo(p).empty() || imagens > 0 || documentos > 0) pedido(p, imagens, documentos, itens.novo_item());
        return true;
    }

    void do_assistente(ItensEscritos& itens) {
        if (conteudo != Conteudo::blocos) return;
        for (std::size_t i = 0; i < n_blocos; ++i) {
            Bloco& b = blocos[i];
            if (!b.objeto || !b.tipo) continue;
            const std::string_view tipo_bloco = *b.tipo;
            if (eh(tipo_bloco, "text")) {
                if (!b.texto || vazio_aparado(*b.texto)) continue;
                std::string& s = itens.novo_item();
                s += "{\"hora\":";
                valor_ou_nulo(hora, s);
                s += ",\"texto\":";
                escrever_texto(*b.texto, s, false);
                s += ",\"tipo\":\"texto\"}";
            } else if (eh(tipo_bloco, "tool_use")) {
                std::string& s = itens.novo_item();
                s += "{\"entrada\":";
                valor_ou_nulo(b.entrada, s);
                s += ",\"hora\":";
                valor_ou_nulo(hora, s);
                s += ",\"id\":";
                valor_ou_nulo(b.id, s);
                s += ",\"nome\":";
                valor_ou_nulo(b.nome, s);
                s += ",\"tipo\":\"ferramenta\"}";
            } else if (eh(tipo_bloco, "thinking") || eh(tipo_bloco, "redacted_thinking")) {
                std::string& s = itens.novo_item();
                s += "{\"hora\":";
                valor_ou_nulo(hora, s);
                s += ",\"tipo\":\"pensamento\"}";
            }
        }
    }

    bool do_sistema(ItensEscritos& itens) {
        if (!subtipo) return true;
        if (eh(*subtipo, "compact_boundary")) {
            std::string& s = itens.novo_item();
            s += "{\"compactou\":true,\"hora\":";
            valor_ou_nulo(hora, s);
            s += ",\"texto\":\"conversa resumida (compact)\",\"tipo\":\"aviso\"}";
        } else if (eh(*subtipo, "turn_duration")) {
            std::string& s = itens.novo_item();
            s += "{\"hora\":";
            valor_ou_nulo(hora, s);
            s += ",\"ms\":";
            valor_ou_nulo(duracao, s);
            s += ",\"tipo\":\"duracao\"}";
        } else if (eh(*subtipo, "bridge_status")) {
            std::string& s = itens.novo_item();
            s += "{\"hora\":";
            valor_ou_nulo(hora, s);
            s += ",\"ligado\":true,\"tipo\":\"remoto\",\"url\":";
            valor_ou_nulo(url, s);
            s += '}';
        } else if (eh(*subtipo, "local_command")) {
            return false;
        }
        return true;
    }

    bool itens_da_linha(ItensEscritos& itens) {
        if (lateral || resumo || so_no_transcript || !tipo) return true;
        if (eh(*tipo, "user")) return do_usuario(itens);
        if (eh(*tipo, "assistant")) {
            do_assistente(itens);
            return true;
        }
        if (eh(*tipo, "system")) return do_sistema(itens);
        return !eh(*tipo, "attachment");
    }
};

MontadorDeItens::MontadorDeItens() : e_(std::make_unique<Estado>()) {}
MontadorDeItens::~MontadorDeItens() = default;

bool MontadorDeItens::montar(const char* linha, std::size_t tamanho, ItensEscritos& itens) {
    return e_->ler(linha, tamanho) && e_->itens_da_linha(itens);
}

}  // namespace uvo::conversas
