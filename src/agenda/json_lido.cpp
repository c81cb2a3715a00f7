/*
 * Reads JSON into a tree of `NoJson` nodes that keep byte offsets, so an error found after parsing
 * can still point into the text. `Leitor` handles brackets, commas and keys itself, by recursion
 * over one shared cursor, and hands strings, numbers and literals to `ler_json`. `no_do_json`
 * builds the same kind of tree from a `Json` already in memory, where keys have no position.
 * `Origem::erro` adds line and column only when it has both a text and a position.
 */
#include "agenda/json_lido.hpp"

#include "comum/erro.hpp"

#include <charconv>

#include <fmt/format.h>

namespace uvo::agenda {

namespace {

// Os mesmos textos do leitor de comum/json, para o arquivo dizer o mesmo que os outros.
constexpr const char* kFimNaLista = "EOF while parsing a list";
constexpr const char* kFimNoObjeto = "EOF while parsing an object";
constexpr const char* kFimNoValor = "EOF while parsing a value";
constexpr const char* kEsperavaDoisPontos = "expected `:`";
constexpr const char* kEsperavaVirgulaOuColchete = "expected `,` or `]`";
constexpr const char* kEsperavaVirgulaOuChave = "expected `,` or `}`";
constexpr const char* kEsperavaValor = "expected value";
constexpr const char* kChaveNaoTexto = "key must be a string";
constexpr const char* kVirgulaSobrando = "trailing comma";
constexpr const char* kTextoSobrando = "trailing characters";
constexpr const char* kLimiteDeAninhamento = "recursion limit exceeded";

bool digito(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over a borrowed view, so the text must outlive the reader. Each step leaves
// `i_` just past what it accepted; after an error the cursor is not rewound and the partial tree
// is dropped, which makes an instance good for a single `ler`.
class Leitor {
public:
    explicit Leitor(std::string_view t) : t_(t) {}

    std::expected<NoJson, std::string> ler() {
        auto v = valor(0);
        if (!v) return v;
        pular_espacos();
        // Blanks after the root value are accepted, anything else is not: `{} x` fails here with
        // column 4.
        if (!fim()) return a_frente(kTextoSobrando);
        return v;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;

    bool fim() const { return i_ >= t_.size(); }
    void pular_espacos() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
    }
    // Erro logo depois do próximo caractere (ainda não consumido), como o leitor comum.
    std::unexpected<std::string> a_frente(const char* msg) const {
        // In `[1 2]` the cursor stops on the `2` at offset 3, so the error says column 4. At the
        // end of the text there is no next character, and the clamp keeps the position at the
        // text's length.
        return std::unexpected(std::string(msg) + posicao_no_texto(t_, std::min(i_ + 1, t_.size())));
    }

    // Os valores simples (texto, número, literal) passam pelo leitor comum, para terem as mesmas
    // regras (escapes, UTF-8, faixa dos números); o erro volta com a posição no texto inteiro.
    std::expected<Json, std::string> simples(std::size_t ini, std::size_t fim_lexema) {
        std::string_view lexema = t_.substr(ini, fim_lexema - ini);
        auto v = ler_json(lexema, 0);
        if (v) return v;
        const std::string& e = v.error();
        // Searched from the end because the position is the suffix of the message; the wording
        // before it is kept as it came.
        auto p = e.rfind(" at line ");
        std::size_t linha = 0, coluna = 0;
        if (p == std::string::npos) return std::unexpected(e);
        const char* c = e.data() + p + 9;
        const char* fim_e = e.data() + e.size();
        auto r1 = std::from_chars(c, fim_e, linha);
        constexpr std::string_view meio = " column ";
        if (r1.ec != std::errc() || std::string_view(r1.ptr, static_cast<std::size_t>(fim_e - r1.ptr)).substr(0, meio.size()) != meio)
            return std::unexpected(e);
        std::from_chars(r1.ptr + meio.size(), fim_e, coluna);
        std::size_t ini_linha = 0;
        for (std::size_t k = 0, l = 1; k < lexema.size() && l < linha; ++k)
            if (lexema[k] == '\n') {
                ++l;
                ini_linha = k + 1;
            }
        return std::unexpected(e.substr(0, p) + posicao_no_texto(t_, ini + ini_linha + coluna));
    }

    std::size_t fim_do_texto(std::size_t ini) const {
        std::size_t j = ini + 1;
        while (j < t_.size()) {
            unsigned char c = static_cast<unsigned char>(t_[j]);
            // A raw control byte ends the lexeme too and is included in it, so `ler_json` sees the
            // byte that breaks the string.
            if (c == '"' || c < 0x20) return j + 1;
            // A backslash takes the next byte with it, so an escaped quote does not close the
            // string. The jump may pass the end of the text, hence the plain size returned below.
            j += c == '\\' ? 2 : 1;
        }
        return t_.size();
    }

    // Até onde vai o número pela gramática; o primeiro caractere que a quebra entra junto, para o
    // leitor comum dar o mesmo erro que daria no texto inteiro.
    std::size_t fim_do_numero(std::size_t j) const {
        const std::size_t n = t_.size();
        if (j < n && t_[j] == '-') ++j;
        if (j >= n) return j;
        if (t_[j] == '0') {
            ++j;
            // A digit after a leading zero breaks the grammar: for `01` the lexeme is both bytes.
            // A character that merely follows a complete number stays out, so `12]` yields `12`
            // and the bracket is left for the caller.
            if (j < n && digito(t_[j])) return j + 1;
        } else if (digito(t_[j])) {
            while (j < n && digito(t_[j])) ++j;
        } else {
            return j + 1;
        }
        if (j < n && t_[j] == '.') {
            ++j;
            if (j >= n) return j;
            if (!digito(t_[j])) return j + 1;
            while (j < n && digito(t_[j])) ++j;
        }
        if (j < n && (t_[j] == 'e' || t_[j] == 'E')) {
            ++j;
            if (j < n && (t_[j] == '+' || t_[j] == '-')) ++j;
            if (j >= n) return j;
            if (!digito(t_[j])) return j + 1;
            while (j < n && digito(t_[j])) ++j;
        }
        return j;
    }

    // Expects `i_` on the opening quote, which `valor` checks before each call; that is why the
    // value read can be taken as a string. It also consumes the colon, leaving the cursor ready
    // for the member's value.
    std::expected<std::string, std::string> chave(std::size_t& fim_da_chave) {
        const std::size_t ini = i_;
        const std::size_t f = fim_do_texto(ini);
        auto v = simples(ini, f);
        if (!v) return std::unexpected(v.error());
        i_ = f;
        fim_da_chave = f;
        pular_espacos();
        if (fim()) return a_frente(kFimNoObjeto);
        if (t_[i_] != ':') return a_frente(kEsperavaDoisPontos);
        ++i_;
        return std::move(v->get_ref<std::string&>());
    }

    std::expected<NoJson, std::string> valor(std::size_t profundidade) {
        pular_espacos();
        if (fim()) return a_frente(kFimNoValor);
        NoJson no;
        no.inicio = i_;
        const char c = t_[i_];
        if (c == '[' || c == '{') {
            // Checked before descending, so the text cannot drive the recursion deeper than
            // `kProfundidadePadrao` nested containers. The root is called with 0 and counts as the
            // first level.
            if (profundidade + 1 > kProfundidadePadrao) return a_frente(kLimiteDeAninhamento);
            ++i_;
            pular_espacos();
            if (c == '[') {
                no.tipo = NoJson::Tipo::arranjo;
                if (fim()) return a_frente(kFimNaLista);
                if (t_[i_] == ']') {
                    ++i_;
                    no.fim = i_;
                    return no;
                }
                for (;;) {
                    auto item = valor(profundidade + 1);
                    if (!item) return item;
                    no.itens.push_back(std::move(*item));
                    pular_espacos();
                    if (fim()) return a_frente(kFimNaLista);
                    if (t_[i_] == ']') break;
                    if (t_[i_] != ',') return a_frente(kEsperavaVirgulaOuColchete);
                    ++i_;
                    pular_espacos();
                    if (fim()) return a_frente(kFimNoValor);
                    // The closing bracket is accepted only straight after an item; after a comma
                    // it is an error, so `[1,]` fails while `[]` has already returned above.
                    if (t_[i_] == ']') return a_frente(kVirgulaSobrando);
                }
            } else {
                no.tipo = NoJson::Tipo::objeto;
                if (fim()) return a_frente(kFimNoObjeto);
                if (t_[i_] == '}') {
                    ++i_;
                    no.fim = i_;
                    return no;
                }
                if (t_[i_] != '"') return a_frente(kChaveNaoTexto);
                for (;;) {
                    MembroJson m;
                    auto k = chave(m.fim_da_chave);
                    if (!k) return std::unexpected(k.error());
                    m.chave = std::move(*k);
                    auto v = valor(profundidade + 1);
                    if (!v) return v;
                    m.valor = std::make_unique<NoJson>(std::move(*v));
                    // Members stay in text order and a repeated key is appended as another member
                    // rather than replacing the first, so duplicates remain visible to whoever
                    // walks the tree.
                    no.membros.push_back(std::move(m));
                    pular_espacos();
                    if (fim()) return a_frente(kFimNoObjeto);
                    if (t_[i_] == '}') break;
                    if (t_[i_] != ',') return a_frente(kEsperavaVirgulaOuChave);
                    ++i_;
                    pular_espacos();
                    if (fim()) return a_frente(kFimNoValor);
                    if (t_[i_] == '}') return a_frente(kVirgulaSobrando);
                    if (t_[i_] != '"') return a_frente(kChaveNaoTexto);
                }
            }
            // Both loops leave the cursor on the closing bracket or brace; consuming it here makes
            // `fim` the offset just past the container.
            ++i_;
            no.fim = i_;
            return no;
        }
        std::size_t f;
        switch (c) {
            case 'n':
            // Literals are cut by length alone and `ler_json` decides whether the spelling is
            // right. In `nullx` the cut gives a valid `null`, and the `x` is then rejected by the
            // enclosing container or by `ler`.
            case 't': f = std::min(i_ + 4, t_.size()); break;
            case 'f': f = std::min(i_ + 5, t_.size()); break;
            case '"': f = fim_do_texto(i_); break;
            default:
                if (c == '-' || digito(c)) f = fim_do_numero(i_);
                else return a_frente(kEsperavaValor);
        }
        auto v = simples(i_, f);
        if (!v) return std::unexpected(v.error());
        no.escalar = std::move(*v);
        i_ = f;
        no.fim = f;
        return no;
    }
};

}  // namespace

// For a container this gives only an empty value of the same kind; its contents have to be read
// from `itens` or `membros`. The static empties last for the whole program, while a scalar's
// reference lives only as long as its node.
const Json& NoJson::como_json() const {
    static const Json arranjo_vazio = Json::array();
    static const Json objeto_vazio = Json::object();
    switch (tipo) {
        case Tipo::arranjo: return arranjo_vazio;
        case Tipo::objeto: return objeto_vazio;
        case Tipo::escalar: break;
    }
    return escalar;
}

std::string posicao_no_texto(std::string_view texto, std::size_t idx) {
    std::size_t ini_linha = 0, linha = 1;
    for (std::size_t k = 0; k < idx && k < texto.size(); ++k)
        if (texto[k] == '\n') {
            ++linha;
            ini_linha = k + 1;
        }
    return fmt::format(" at line {} column {}", linha, idx - ini_linha);
}

// The tree owns its keys and scalars, but its offsets only mean something against this same
// `texto`.
std::expected<NoJson, std::string> ler_json_posicionado(std::string_view texto) {
    try {
        return Leitor(texto).ler();
    } catch (const std::exception& e) {
        // Só falta de memória chega aqui.
        return std::unexpected(motivo_em_portugues(e.what()));
    }
}

// Copies the value recursively. Keys get `kSemPosicao`, which is what makes `Origem::erro` leave
// the message without line and column.
NoJson no_do_json(const Json& v) {
    NoJson no;
    if (v.is_array()) {
        no.tipo = NoJson::Tipo::arranjo;
        no.itens.reserve(v.size());
        for (const auto& item : v) no.itens.push_back(no_do_json(item));
    } else if (v.is_object()) {
        no.tipo = NoJson::Tipo::objeto;
        no.membros.reserve(v.size());
        for (const auto& [k, item] : v.items()) no.membros.push_back(MembroJson{k, kSemPosicao, std::make_unique<NoJson>(no_do_json(item))});
    } else {
        no.escalar = v;
    }
    return no;
}

std::string Origem::erro(std::string mensagem, std::size_t posicao) const {
    if (!com_texto_ || posicao == kSemPosicao) return mensagem;
    return mensagem + posicao_no_texto(texto_, posicao);
}

}  // namespace uvo::agenda
