/*
 * Parses JSON text with one non-recursive reader, whose options give strict reading, reading with
 * UTF-8 repair, pruning to a budget and keeping only a selection. Each public entry point builds a
 * fresh reader, runs it once and turns an exception into an error text. The parsed values then go
 * through typed readers for numbers, booleans and texts, or through Registro, which finds fields
 * in an object or in a positional array that it only points to. The rest writes values and texts
 * back as JSON, replacing invalid UTF-8 on the way out. Syntax errors carry the line and the byte
 * column where reading stopped.
 */
#include "comum/json.hpp"
#include "comum/erro.hpp"
#include "comum/json_com_perdas.hpp"
#include "comum/json_selecionado.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "comum/texto.hpp"

namespace uvo {

namespace {

// ---------------------------------------------------------------------------------------------
// Descrição de valores, nos textos de erro de costume ("integer `5`", "string \"x\"", …).

// Números de ponto flutuante escritos como o ryu: o menor texto que volta ao mesmo valor, com
// ".0" nos inteiros e expoente só fora da faixa de 1e-5 a 1e16.
std::string texto_do_float(double v) {
    // Zero is handled first because its sign would be lost in the comparison, and -0.0 must stay
    // visible in the text.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back to the same double.
    // Only its digits and exponent are used below; the layout is rebuilt by hand.
    auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(fim - buf));
    std::string r;
    if (s.front() == '-') {
        r += '-';
        s.remove_prefix(1);
    }
    auto pe = s.find('e');
    std::string digitos;
    for (char c : s.substr(0, pe))
        if (c != '.') digitos += c;
    int exp = 0;
    std::string_view es = s.substr(pe + 1);
    // from_chars refuses a leading '+', which to_chars writes for exponents of zero or more.
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    const int L = static_cast<int>(digitos.size());
    // kk is where the decimal point falls, counted from the first digit. For 1234.5 the digits are
    // "12345", exp is 3 and kk is 4, so the second branch writes "1234" + "." + "5". For 0.00001
    // kk is -4 and four zeros go before the 1; 1e-6 has kk -5 and falls to the exponent form. 1e15
    // has kk 16 and is written out in full, while 1e16 keeps its exponent.
    const int kk = exp + 1;
    const int k = kk - L;
    if (k >= 0 && kk <= 16) {
        r += digitos;
        r.append(static_cast<std::size_t>(kk - L), '0');
        r += ".0";
    } else if (kk > 0 && kk <= 16) {
        r += digitos.substr(0, static_cast<std::size_t>(kk));
        r += '.';
        r += digitos.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        r += "0.";
        r.append(static_cast<std::size_t>(-kk), '0');
        r += digitos;
    } else if (L == 1) {
        r += digitos;
        r += 'e';
        r += std::to_string(kk - 1);
    } else {
        r += digitos[0];
        r += '.';
        r += digitos.substr(1);
        r += 'e';
        r += std::to_string(kk - 1);
    }
    return r;
}

// Um texto entre aspas com os escapes de depuração de costume.
std::string texto_citado(std::string_view s) {
    std::string r = "\"";
    // Repairing the text first guarantees that a 0xC2 byte below is followed by its continuation
    // byte.
    std::string limpo = utf8_valido(s) ? std::string(s) : utf8_com_perdas(s);
    for (std::size_t i = 0; i < limpo.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(limpo[i]);
        switch (c) {
            case '"': r += "\\\""; break;
            case '\\': r += "\\\\"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            case '\t': r += "\\t"; break;
            case '\0': r += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    r += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < limpo.size() && static_cast<unsigned char>(limpo[i + 1]) < 0xA0) {
                    // Controles C1 (U+0080 a U+009F).
                    r += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(limpo[i + 1]));
                    ++i;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    r += '"';
    return r;
}

// Serves Json and JsonOrdenado alike, since both share the same type enumeration. Arrays and
// objects are named by kind alone, so their contents do not reach the error text; a string is
// quoted whole.
template <class J>
std::string descrever(const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.template get<bool>() ? "true" : "false");
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.template get<std::int64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", texto_do_float(v.template get<double>()));
        case nlohmann::json::value_t::string: return "string " + texto_citado(v.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        case nlohmann::json::value_t::discarded: return "unit value";
    }
    return "unit value";
}

// ---------------------------------------------------------------------------------------------
// Leitor estrito. Iterativo (pilha própria) para que um texto muito aninhado não estoure a pilha;
// posições de erro contadas em bytes, como "… at line L column C".

enum class Codigo {
    FimNaLista,
    FimNoObjeto,
    FimNoTexto,
    FimNoValor,
    EsperavaDoisPontos,
    EsperavaVirgulaOuColchete,
    EsperavaVirgulaOuChave,
    EsperavaIdent,
    EsperavaValor,
    EscapeInvalido,
    NumeroInvalido,
    NumeroForaDaFaixa,
    CodigoUnicodeInvalido,
    CaractereDeControle,
    ChaveNaoTexto,
    SurrogateSozinho,
    FimDoEscapeHex,
    VirgulaSobrando,
    TextoSobrando,
    LimiteDeAninhamento,
};

const char* mensagem(Codigo c) {
    switch (c) {
        case Codigo::FimNaLista: return "EOF while parsing a list";
        case Codigo::FimNoObjeto: return "EOF while parsing an object";
        case Codigo::FimNoTexto: return "EOF while parsing a string";
        case Codigo::FimNoValor: return "EOF while parsing a value";
        case Codigo::EsperavaDoisPontos: return "expected `:`";
        case Codigo::EsperavaVirgulaOuColchete: return "expected `,` or `]`";
        case Codigo::EsperavaVirgulaOuChave: return "expected `,` or `}`";
        case Codigo::EsperavaIdent: return "expected ident";
        case Codigo::EsperavaValor: return "expected value";
        case Codigo::EscapeInvalido: return "invalid escape";
        case Codigo::NumeroInvalido: return "invalid number";
        case Codigo::NumeroForaDaFaixa: return "number out of range";
        case Codigo::CodigoUnicodeInvalido: return "invalid unicode code point";
        case Codigo::CaractereDeControle: return "control character (\\u0000-\\u001F) found while parsing a string";
        case Codigo::ChaveNaoTexto: return "key must be a string";
        case Codigo::SurrogateSozinho: return "lone leading surrogate in hex escape";
        case Codigo::FimDoEscapeHex: return "unexpected end of hex escape";
        case Codigo::VirgulaSobrando: return "trailing comma";
        case Codigo::TextoSobrando: return "trailing characters";
        case Codigo::LimiteDeAninhamento: return "recursion limit exceeded";
    }
    return "invalid JSON";
}

// O começo de um texto com no máximo n bytes, sem cortar um caractere ao meio.
std::string_view primeiros_bytes_inteiros(std::string_view t, std::size_t n) {
    // Past this test t[n] exists, so the loop can look at the first byte left out. While that byte
    // is a continuation, the cut would split a character and moves back: "aé" limited to 2 bytes
    // gives "a".
    if (t.size() <= n) return t;
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
    return t.substr(0, n);
}

// As chaves já vistas num objeto que não fica inteiro na memória (na seleção): só a posição de
// cada uma no texto e um pedaço do seu espalhamento, numa tabela aberta; comparar relê o texto.
class ChavesVistas {
public:
    // true: a chave já estava. `igual(pos)` compara a chave nova com a que começa em `pos`.
    template <class Igual>
    bool inserir(std::uint32_t espalhamento, std::uint32_t pos, Igual&& igual) {
        // Growing before the mask is computed matters twice: an empty table would give a mask of
        // all ones, and keeping at least half the slots free ensures that probing ends at an empty
        // one. With 16 slots, the ninth key makes the table grow.
        if ((n_ + 1) * 2 > casas_.size()) crescer();
        const std::size_t mascara = casas_.size() - 1;
        for (std::size_t i = espalhamento & mascara;; i = (i + 1) & mascara) {
            const std::uint64_t c = casas_[i];
            if (c == 0) {
                // Storing the position plus one keeps a used slot different from 0 even when hash
                // and position are both 0. The sum must fit in the low 32 bits, which
                // ler_json_selecionado ensures by refusing larger texts.
                casas_[i] = (static_cast<std::uint64_t>(espalhamento) << 32) | (static_cast<std::uint64_t>(pos) + 1);
                ++n_;
                return false;
            }
            // Different keys can share a hash, so a match is confirmed by rereading the key;
            // comparing the hash first avoids that cost for the other slots met on the way.
            if (static_cast<std::uint32_t>(c >> 32) == espalhamento && igual(static_cast<std::uint32_t>(c) - 1)) return true;
        }
    }

private:
    // The size stays a power of two, because the mask replaces a division. Entries are known to be
    // distinct and carry their hash, so they are placed again without touching the text.
    void crescer() {
        std::vector<std::uint64_t> velhas = std::move(casas_);
        casas_.assign(std::max<std::size_t>(16, velhas.size() * 2), 0);
        const std::size_t mascara = casas_.size() - 1;
        for (std::uint64_t c : velhas) {
            if (c == 0) continue;
            std::size_t i = static_cast<std::size_t>(c >> 32) & mascara;
            while (casas_[i] != 0) i = (i + 1) & mascara;
            casas_[i] = c;
        }
    }
    std::vector<std::uint64_t> casas_;  // (espalhamento << 32) | (posição + 1); 0 é casa vazia
    std::size_t n_ = 0;
};

// 32-bit FNV-1a. The loop variable is unsigned so that bytes above 0x7F are not sign-extended, and
// the multiplication wraps modulo 2^32. Collisions are harmless because the table compares the
// keys themselves.
std::uint32_t espalhar(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Reads one text once: the position, the budget spent and the flags are not reset by ler(). It
// holds a view of the text and pointers to the options, so the caller must keep them all alive
// until ler() returns. Dropped parts are still parsed to the end, so a syntax error inside them
// fails the whole reading.
class Leitor {
public:
    // Pruning turns UTF-8 repair on by itself, whatever com_perdas says; selection leaves it off
    // unless asked. A limit of 0 means that nesting is not limited.
    Leitor(std::string_view t, std::size_t limite, bool com_perdas = false, const Poda* poda = nullptr,
           const SelecaoJson* selecao = nullptr)
        : t_(t), limite_(limite), com_perdas_(com_perdas || poda), poda_(poda), selecao_(selecao) {}

    std::expected<Json, std::string> ler();
    bool cortado() const { return cortado_; }
    std::vector<std::string>& chaves_do_topo() { return chaves_do_topo_; }

private:
    // One open array or object. When it is not kept, valor stays null but the frame still exists,
    // so that brackets, commas and depth are checked as usual.
    struct Quadro {
        Json valor;
        std::string chave;  // chave do membro cujo valor está sendo lido
        bool arranjo = false;
        bool guardar = true;         // os itens entram no valor (na poda, um quadro jogado fora não guarda)
        bool chave_guardada = true;  // o membro cujo valor está sendo lido fica
        // Na seleção: o que fica dentro deste valor (nada: tudo) e dentro do membro sendo lido, e
        // as chaves vistas quando nem todas ficam.
        const SelecaoJson* sel = nullptr;
        const SelecaoJson* sel_do_membro = nullptr;
        ChavesVistas vistas;
    };

    std::string_view t_;
    // Index of the next byte not yet consumed. The error helpers depend on this to compute the
    // column.
    std::size_t i_ = 0;
    std::size_t limite_;
    bool com_perdas_;
    std::string erro_;
    // Poda: o que fica, quanto já ficou, se algo saiu, e os nomes do topo.
    const Poda* poda_;
    const SelecaoJson* selecao_;
    // Budget spent so far in pruning: 16 for each value admitted, plus the bytes of the texts and
    // keys kept.
    std::size_t gasto_ = 0;
    bool cortado_ = false;
    bool texto_cortado_ = false;  // o último texto lido passou do teto
    std::vector<std::string> chaves_do_topo_;

    // Quantos bytes de um texto ficam (sem poda, todos).
    std::size_t teto_do_texto() const {
        if (!poda_) return std::numeric_limits<std::size_t>::max();
        // gasto_ can exceed the budget, since 16 is added whenever anything at all was left; the
        // comparison prevents the unsigned subtraction from wrapping. With a budget of 100 and 60
        // spent, admitting a string raises that to 76 and leaves it at most 24 bytes.
        const std::size_t resta = poda_->orcamento > gasto_ ? poda_->orcamento - gasto_ : 0;
        return std::min(poda_->bytes_por_texto, resta);
    }
    // Na poda: o próximo valor (item do quadro do alto, ou o do topo) fica?
    bool guardar_proximo(const std::vector<Quadro>& pilha) {
        if (selecao_) {
            if (pilha.empty()) return true;
            const Quadro& q = pilha.back();
            if (!q.guardar) return false;
            // Num valor selecionado, os itens de um arranjo não ficam; num valor inteiro, tudo fica.
            return q.arranjo ? q.sel == nullptr : q.chave_guardada;
        }
        if (!poda_) return true;
        if (!pilha.empty()) {
            const Quadro& q = pilha.back();
            // What lies inside a discarded container, or belongs to a discarded member, goes
            // silently: it neither spends budget nor counts as a new cut.
            if (!q.guardar || (!q.arranjo && !q.chave_guardada)) return false;
            if (q.arranjo && q.valor.size() >= poda_->itens_por_colecao) return cortar();
        }
        if (gasto_ >= poda_->orcamento) return cortar();
        // A fixed charge per value makes numbers, booleans and empty containers use up the budget
        // too. If the budget is 160 and the item limit does not act first, a top-level array of
        // numbers costs 16 for itself and keeps nine items.
        gasto_ += 16;
        return true;
    }
    // Records the loss and refuses the value in one step, so callers can return or assign the
    // result directly.
    bool cortar() {
        cortado_ = true;
        return false;
    }

    bool fim() const { return i_ >= t_.size(); }
    // The cast keeps a byte such as 0xFF from turning into -1, which here means the end of the
    // text.
    int espiar() const { return fim() ? -1 : static_cast<unsigned char>(t_[i_]); }
    void pular_espacos() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r')) ++i_;
    }

    // Rescans from the start, which costs nothing during a successful reading because positions
    // are computed only for errors. Lines count from 1, and the column is the number of bytes
    // between the last newline and idx.
    std::string posicao(std::size_t idx) const {
        std::size_t ini_linha = 0, linha = 1;
        for (std::size_t k = 0; k < idx && k < t_.size(); ++k)
            if (t_[k] == '\n') {
                ++linha;
                ini_linha = k + 1;
            }
        return fmt::format(" at line {} column {}", linha, idx - ini_linha);
    }
    // Erro no ponto já lido / no próximo caractere (que ainda não foi consumido).
    std::unexpected<std::string> erro(Codigo c) const { return std::unexpected(mensagem(c) + posicao(i_)); }
    // The offending character has not been consumed, so one is added to point at it: in `[1,x` the
    // x is at index 3 and is reported as column 4. At the end of the text the minimum keeps the
    // column from going past the last byte.
    std::unexpected<std::string> erro_a_frente(Codigo c) const {
        return std::unexpected(mensagem(c) + posicao(std::min(i_ + 1, t_.size())));
    }

    std::expected<Json, std::string> ler_ident(std::string_view resto, Json valor);
    std::expected<Json, std::string> ler_numero();
    // `teto`: quantos bytes do texto ficam; o resto é conferido e jogado fora (só na poda).
    std::expected<std::string, std::string> ler_texto(std::size_t teto = std::numeric_limits<std::size_t>::max());
    std::expected<std::uint16_t, std::string> ler_hex4();
    std::expected<void, std::string> ler_dois_pontos();
    // A chave (já conferida) que começa em `pos`, logo depois da aspa.
    std::string chave_em(std::size_t pos);
};

std::string Leitor::chave_em(std::size_t pos) {
    // Sem escape, a chave é o próprio texto até a aspa.
    std::size_t fim = pos;
    while (fim < t_.size() && t_[fim] != '"' && t_[fim] != '\\') ++fim;
    if (fim < t_.size() && t_[fim] == '"') return std::string(t_.substr(pos, fim - pos));
    // This runs while a newer key is being checked, and ler_texto moves i_ and overwrites
    // texto_cortado_. Both are put back so that the outer reading continues as if nothing had been
    // reread.
    const std::size_t guardado = i_;
    const bool cortado = texto_cortado_;
    i_ = pos;
    auto k = ler_texto();
    i_ = guardado;
    texto_cortado_ = cortado;
    return k ? std::move(*k) : std::string();
}

// The caller has recognised the first letter, so only the rest is compared. `nul` is an unexpected
// end and `nulx` fails at the x; in `nullx` the word itself is accepted and the caller then
// rejects the extra letter.
std::expected<Json, std::string> Leitor::ler_ident(std::string_view resto, Json valor) {
    ++i_;
    for (char esperado : resto) {
        if (fim()) return erro(Codigo::FimNoValor);
        char c = t_[i_++];
        if (c != esperado) return erro(Codigo::EsperavaIdent);
    }
    return valor;
}

namespace {

// O número (já conferido pela gramática do JSON) vale menos que 1 em módulo? A posição do primeiro
// algarismo não zero em relação à vírgula, mais o expoente (saturado), diz a grandeza.
bool menor_que_um(std::string_view lex) {
    // Computes the power of ten just above the first non-zero digit. `0.001e2` has two zeros after
    // the point, so -2 + 2 = 0 and the number is below 1; `1e0` has one integer digit, so 1 + 0 =
    // 1 and it is not.
    std::size_t i = 0;
    if (i < lex.size() && lex[i] == '-') ++i;
    auto digito = [&](std::size_t k) { return k < lex.size() && lex[k] >= '0' && lex[k] <= '9'; };
    long long grandeza = 0;
    const std::size_t ini_inteira = i;
    while (digito(i)) ++i;
    const bool inteira_zero = i - ini_inteira == 1 && lex[ini_inteira] == '0';
    if (!inteira_zero) {
        grandeza = static_cast<long long>(i - ini_inteira);
    } else if (i < lex.size() && lex[i] == '.') {
        ++i;
        while (i < lex.size() && lex[i] == '0') {
            --grandeza;
            ++i;
        }
    }
    while (digito(i) || (i < lex.size() && lex[i] == '.')) ++i;
    long long expoente = 0;
    if (i < lex.size() && (lex[i] == 'e' || lex[i] == 'E')) {
        ++i;
        bool menos = false;
        if (i < lex.size() && (lex[i] == '+' || lex[i] == '-')) menos = lex[i++] == '-';
        // The exponent stops growing once it reaches 10^12, so a very long run of digits cannot
        // overflow it, and it still outweighs the digit count of a shorter text.
        for (; digito(i); ++i)
            if (expoente < 1'000'000'000'000LL) expoente = expoente * 10 + (lex[i] - '0');
        if (menos) expoente = -expoente;
    }
    return grandeza + expoente <= 0;
}

}  // namespace

// Checks the JSON grammar by hand while accumulating the integer, then picks the type: unsigned
// for non-negative integers, signed for negative ones, and double for fractions, exponents and
// integers that do not fit. Text after the number is left for the caller to judge.
std::expected<Json, std::string> Leitor::ler_numero() {
    const std::size_t ini = i_;
    bool negativo = false;
    if (t_[i_] == '-') {
        negativo = true;
        ++i_;
    }
    if (fim()) return erro(Codigo::FimNoValor);
    char c = t_[i_++];
    bool inteiro_grande = false;
    std::uint64_t sig = 0;
    auto digito = [](int ch) { return ch >= '0' && ch <= '9'; };
    if (c == '0') {
        // A leading zero must stand alone before the fraction or exponent, so `0.5` passes and
        // `01` is an error.
        if (digito(espiar())) return erro_a_frente(Codigo::NumeroInvalido);
    } else if (c >= '1' && c <= '9') {
        sig = static_cast<std::uint64_t>(c - '0');
        while (digito(espiar())) {
            std::uint64_t d = static_cast<std::uint64_t>(t_[i_] - '0');
            // The test is done before multiplying, because the overflow itself could not be
            // detected afterwards. With 1844674407370955161 accumulated, a next digit of 5 still
            // fits in 64 bits and a 6 does not. The remaining digits are consumed anyway, to reach
            // the end of the number.
            if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) inteiro_grande = true;
            if (!inteiro_grande) sig = sig * 10 + d;
            ++i_;
        }
    } else {
        return erro(Codigo::NumeroInvalido);
    }
    bool fracao = false;
    if (espiar() == '.') {
        fracao = true;
        ++i_;
        if (!digito(espiar())) return erro_a_frente(fim() ? Codigo::FimNoValor : Codigo::NumeroInvalido);
        while (digito(espiar())) ++i_;
    }
    if (espiar() == 'e' || espiar() == 'E') {
        fracao = true;
        ++i_;
        if (espiar() == '+' || espiar() == '-') ++i_;
        if (fim()) return erro(Codigo::FimNoValor);
        if (!digito(t_[i_])) {
            ++i_;
            return erro(Codigo::NumeroInvalido);
        }
        while (digito(espiar())) ++i_;
    }
    if (!fracao && !inteiro_grande) {
        if (!negativo) return Json(sig);
        // -0 e negativos abaixo do menor i64 viram ponto flutuante.
        if (sig == 0) return Json(-0.0);
        // The negative range reaches one further than the positive. For -9223372036854775808 sig
        // is 2^63, and 0 - sig wraps to the bit pattern of the smallest int64.
        if (sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
            return Json(static_cast<std::int64_t>(0 - sig));
        return Json(-static_cast<double>(sig));
    }
    // The conversion starts again from the text, since sig stops accumulating at the overflow and
    // knows nothing of the fraction. So 18446744073709551616 becomes the double
    // 1.8446744073709552e19.
    std::string_view lex = t_.substr(ini, i_ - ini);
    double v = 0;
    auto [p, ec] = std::from_chars(lex.data(), lex.data() + lex.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Estouro para cima é erro; para baixo, o valor é zero. Quem decide é a grandeza do número,
        // não o sinal do expoente: 0.000…01 é tão pequeno quanto 1e-401.
        if (!menor_que_um(lex)) return erro(Codigo::NumeroForaDaFaixa);
        // from_chars leaves v untouched when the result is out of range, so the zero is set here,
        // with its sign: -1e-400 gives -0.0.
        v = negativo ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(v)) {
        return erro(Codigo::NumeroForaDaFaixa);
    }
    return Json(v);
}

// Expects i_ just after the 'u' and consumes exactly four digits in either case; `00e9`
// accumulates 0, 0, 14, 233. A bad digit is consumed before failing, so the error column points at
// it.
std::expected<std::uint16_t, std::string> Leitor::ler_hex4() {
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        if (fim()) return erro(Codigo::FimNoTexto);
        char c = t_[i_++];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return erro(Codigo::EscapeInvalido);
        n = static_cast<std::uint16_t>(n * 16 + d);
    }
    return n;
}

// Lê o texto depois da aspa de abertura, até a aspa de fechamento (consumida).
std::expected<std::string, std::string> Leitor::ler_texto(std::size_t teto) {
    std::string r;
    // Start of the raw stretch not yet copied. Ordinary characters only advance i_; the stretch is
    // appended in one go when an escape or the closing quote ends it.
    std::size_t ini_bruto = i_;
    const std::size_t ini_texto = i_;
    // Com teto, junta só até um caractere além dele (para cortar numa fronteira) e marca o corte.
    const bool com_teto = teto != std::numeric_limits<std::size_t>::max();
    // Without a limit, adding 4 to the largest size_t would wrap to a tiny number, so the margin
    // is added only when a limit exists.
    const std::size_t junta = com_teto ? teto + 4 : teto;
    bool passou = false;
    texto_cortado_ = false;
    auto juntar = [&](std::string_view pedaco) {
        if (r.size() + pedaco.size() <= junta) {
            r.append(pedaco);
        } else {
            if (r.size() < junta) r.append(pedaco.substr(0, junta - r.size()));
            passou = true;
        }
    };
    for (;;) {
        if (fim()) return erro(Codigo::FimNoTexto);
        unsigned char c = static_cast<unsigned char>(t_[i_]);
        if (c == '"') {
            juntar(t_.substr(ini_bruto, i_ - ini_bruto));
            ++i_;
            if (com_teto && (passou || r.size() > teto)) {
                // Cuts at the limit and then steps back out of a split character. With a limit of
                // 3, "abcdef" gives "abc", while "abé" takes 4 bytes, r[3] is the second byte of
                // the é, and the result is "ab".
                std::size_t n = std::min(teto, r.size());
                while (n > 0 && n < r.size() && (static_cast<unsigned char>(r[n]) & 0xC0) == 0x80) --n;
                r.resize(n);
                texto_cortado_ = true;
                // Um texto jogado fora (teto 0) não conta como corte do que fica.
                if (teto > 0) cortado_ = true;
            }
            // O texto inteiro precisa ser UTF-8 válido (escapes incluídos, que já saem válidos).
            // Encurtado sem perdas (na seleção), confere-se o texto cru: os escapes são ASCII e
            // decodificam em caracteres inteiros, então o cru é válido quando o decodificado é.
            if (texto_cortado_ && !com_perdas_ && !utf8_valido(t_.substr(ini_texto, i_ - 1 - ini_texto)))
                return erro(Codigo::CodigoUnicodeInvalido);
            // The check runs on the decoded text once, at the end, instead of on each stretch as
            // it is appended.
            if (!utf8_valido(r)) {
                if (!com_perdas_) return erro(Codigo::CodigoUnicodeInvalido);
                // Um byte fora dos textos já falha como U+FFFD falharia; aqui dentro, a troca
                // dá o mesmo que trocar no texto inteiro (um escape nunca começa por continuação).
                r = utf8_com_perdas(r);
            }
            return r;
        }
        // Control characters must come escaped in JSON. Bytes from 0x80 up are not caught by this
        // comparison because c is unsigned; their validity is settled at the closing quote.
        if (c < 0x20) {
            ++i_;
            return erro(Codigo::CaractereDeControle);
        }
        if (c != '\\') {
            ++i_;
            continue;
        }
        juntar(t_.substr(ini_bruto, i_ - ini_bruto));
        ++i_;
        if (fim()) return erro(Codigo::FimNoTexto);
        char e = t_[i_++];
        // O escape decodificado passa pelo mesmo teto que o resto do texto.
        char dec[4];
        std::size_t k = 0;
        switch (e) {
            case '"': dec[k++] = '"'; break;
            case '\\': dec[k++] = '\\'; break;
            case '/': dec[k++] = '/'; break;
            case 'b': dec[k++] = '\b'; break;
            case 'f': dec[k++] = '\f'; break;
            case 'n': dec[k++] = '\n'; break;
            case 'r': dec[k++] = '\r'; break;
            case 't': dec[k++] = '\t'; break;
            case 'u': {
                auto n1 = ler_hex4();
                if (!n1) return std::unexpected(n1.error());
                char32_t cp = *n1;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return erro(Codigo::SurrogateSozinho);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (fim()) return erro(Codigo::FimNoTexto);
                    if (t_[i_] != '\\') {
                        ++i_;
                        return erro(Codigo::FimDoEscapeHex);
                    }
                    ++i_;
                    if (fim()) return erro(Codigo::FimNoTexto);
                    if (t_[i_] != 'u') {
                        ++i_;
                        return erro(Codigo::FimDoEscapeHex);
                    }
                    ++i_;
                    auto n2 = ler_hex4();
                    if (!n2) return std::unexpected(n2.error());
                    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return erro(Codigo::SurrogateSozinho);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
                }
                // UTF-8 do ponto de código.
                if (cp < 0x80) {
                    dec[k++] = static_cast<char>(cp);
                } else if (cp < 0x800) {
                    dec[k++] = static_cast<char>(0xC0 | (cp >> 6));
                    dec[k++] = static_cast<char>(0x80 | (cp & 0x3F));
                } else if (cp < 0x10000) {
                    // U+20AC gives E2 82 AC here. Surrogates were refused or joined above, so this
                    // branch does not receive them.
                    dec[k++] = static_cast<char>(0xE0 | (cp >> 12));
                    dec[k++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    dec[k++] = static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    dec[k++] = static_cast<char>(0xF0 | (cp >> 18));
                    dec[k++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                    dec[k++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    dec[k++] = static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default:
                return erro(Codigo::EscapeInvalido);
        }
        juntar(std::string_view(dec, k));
        // The next raw stretch begins after the whole escape, including the second half of a
        // surrogate pair.
        ini_bruto = i_;
    }
}

std::expected<void, std::string> Leitor::ler_dois_pontos() {
    pular_espacos();
    if (fim()) return erro_a_frente(Codigo::FimNoObjeto);
    if (t_[i_] != ':') return erro_a_frente(Codigo::EsperavaDoisPontos);
    ++i_;
    return {};
}

// Alternates between two states. With precisa_valor set, it reads a scalar or opens a container;
// otherwise it puts the finished value into the container on top of the stack and handles the
// comma or the closing bracket. For `[1,2]` it pushes a frame, stores 1, sees the comma, stores 2,
// and at `]` the array itself becomes the finished value. The loop ends when a value is complete
// and the stack is empty.
std::expected<Json, std::string> Leitor::ler() {
    std::vector<Quadro> pilha;
    Json atual;
    bool atual_fica = true;  // na poda, o valor que acabou de ser lido entra no quadro de cima
    bool precisa_valor = true;

    // Lê uma chave (o próximo caractere já é a aspa), recusa repetida e consome os dois-pontos.
    // Na poda, decide também se o membro fica.
    auto ler_chave = [&](Quadro& q) -> std::expected<void, std::string> {
        ++i_;
        const std::size_t inicio_da_chave = i_;
        // The frame was pushed before its first key is read, so a stack of size one means the root
        // object.
        const bool no_topo = poda_ && pilha.size() == 1;
        std::size_t teto = std::numeric_limits<std::size_t>::max();
        // Keys of a discarded object are checked but not stored, except at the root, whose names
        // are reported even for members that do not stay.
        if (poda_) teto = q.guardar || no_topo ? poda_->bytes_por_texto : 0;
        auto k = ler_texto(teto);
        if (!k) return std::unexpected(k.error());
        if (poda_) {
            // Uma chave encurtada não é a chave: o membro sai.
            const bool chave_inteira = !texto_cortado_;
            // At most 256 names of up to 256 bytes are recorded. They also reveal repeated root
            // keys whose members were dropped and so are absent from valor. The size comparison
            // keeps two long keys that merely share their first 256 bytes from being taken as
            // duplicates.
            if (no_topo && chaves_do_topo_.size() < 256) {
                std::string nome(primeiros_bytes_inteiros(*k, 256));
                if (std::find(chaves_do_topo_.begin(), chaves_do_topo_.end(), nome) != chaves_do_topo_.end() &&
                    nome.size() == k->size())
                    return std::unexpected(fmt::format("duplicate field `{}`", *k) + posicao(i_));
                chaves_do_topo_.push_back(std::move(nome));
            }
            q.chave_guardada = q.guardar && chave_inteira;
            // An empty list of wanted root keys means no filter. A member left out by the list
            // does not set cortado_, unlike one that exceeds a limit.
            if (q.chave_guardada && no_topo && !poda_->chaves_do_topo.empty())
                q.chave_guardada = std::find(poda_->chaves_do_topo.begin(), poda_->chaves_do_topo.end(),
                                             std::string_view(*k)) != poda_->chaves_do_topo.end();
            // Tested after the filters, so members that would be dropped anyway do not count as
            // cuts. In that order the bytes of the key are charged to the budget only if the
            // member stays.
            if (q.chave_guardada && q.valor.size() >= poda_->itens_por_colecao) q.chave_guardada = cortar();
            if (!chave_inteira && q.guardar) cortado_ = true;
            if (q.chave_guardada) gasto_ += k->size();
        }
        if (selecao_) {
            // Um objeto que não fica inteiro confere as chaves repetidas pela tabela, já que o
            // valor montado não tem todas.
            if (!(q.guardar && q.sel == nullptr)) {
                // A view into *k, valid only until the key is moved into q.chave at the end, so
                // the comparisons have to come before that move.
                const std::string_view nova(*k);
                const bool repetida = q.vistas.inserir(espalhar(nova), static_cast<std::uint32_t>(inicio_da_chave),
                                                       [&](std::uint32_t pos) { return chave_em(pos) == nova; });
                if (repetida) return std::unexpected(fmt::format("duplicate field `{}`", *k) + posicao(i_));
            }
            // The frame is reused for all members of the object; without this reset, one member
            // would inherit the nested selection of the previous one.
            q.sel_do_membro = nullptr;
            if (q.guardar && q.sel) {
                q.chave_guardada = false;
                for (const auto& m : q.sel->membros)
                    if (m.nome == std::string_view(*k)) {
                        q.chave_guardada = true;
                        q.sel_do_membro = m.dentro;
                        break;
                    }
                // A member listed by name takes precedence, with its own nested selection; the
                // general rule covers only names that the list did not match.
                if (!q.chave_guardada && q.sel->qualquer_membro) {
                    q.chave_guardada = true;
                    q.sel_do_membro = q.sel->dentro_de_qualquer;
                }
            }
        }
        // When the whole object is kept, valor holds all the earlier keys and this lookup alone
        // finds repetitions. In a frame that is not kept valor is null, and find on a null value
        // returns end().
        if (q.chave_guardada && q.valor.find(*k) != q.valor.end())
            return std::unexpected(fmt::format("duplicate field `{}`", *k) + posicao(i_));
        q.chave = q.chave_guardada ? std::move(*k) : std::string();
        return ler_dois_pontos();
    };

    for (;;) {
        if (precisa_valor) {
            pular_espacos();
            if (fim()) return erro_a_frente(Codigo::FimNoValor);
            const char c = t_[i_];
            // Called exactly once per value, because in pruning it also charges the budget. It
            // must come before the text limit is computed, which depends on that charge.
            bool fica = guardar_proximo(pilha);
            const SelecaoJson* sel_alvo = nullptr;
            if (selecao_) {
                // The root uses the whole selection, a member uses the one found with its key, and
                // array items have none.
                sel_alvo = pilha.empty() ? selecao_ : (pilha.back().arranjo ? nullptr : pilha.back().sel_do_membro);
                // O que só vale como objeto não fica quando é outra coisa.
                if (sel_alvo && sel_alvo->so_objeto_com_membros && c != '{') fica = false;
            }
            if (c == '[' || c == '{') {
                // Checked before the push, with the new container counted: a limit of 1 accepts
                // `[]` and refuses `[[]]`.
                if (limite_ > 0 && pilha.size() + 1 > limite_) return erro_a_frente(Codigo::LimiteDeAninhamento);
                ++i_;
                Quadro novo;
                novo.arranjo = c == '[';
                novo.guardar = fica;
                novo.sel = sel_alvo;
                if (fica) novo.valor = novo.arranjo ? Json::array() : Json::object();
                pilha.push_back(std::move(novo));
                pular_espacos();
                if (c == '[') {
                    if (fim()) return erro_a_frente(Codigo::FimNaLista);
                    // An empty container closes here, because the loop would otherwise demand a
                    // first value and report an error. When it is not empty, precisa_valor stays
                    // true and the next turn reads the first item.
                    if (t_[i_] == ']') {
                        ++i_;
                        atual = std::move(pilha.back().valor);
                        atual_fica = fica;
                        pilha.pop_back();
                        precisa_valor = false;
                    }
                } else {
                    if (fim()) return erro_a_frente(Codigo::FimNoObjeto);
                    if (t_[i_] == '}') {
                        ++i_;
                        atual = std::move(pilha.back().valor);
                        // An object with no members does not satisfy a selection that wants
                        // members, so it is dropped like a value of another type.
                        atual_fica = fica && !(sel_alvo && sel_alvo->so_objeto_com_membros);
                        pilha.pop_back();
                        precisa_valor = false;
                    } else if (t_[i_] == '"') {
                        if (auto r = ler_chave(pilha.back()); !r) return std::unexpected(r.error());
                    } else {
                        return erro_a_frente(Codigo::ChaveNaoTexto);
                    }
                }
                continue;
            }
            std::expected<Json, std::string> v;
            switch (c) {
                case 'n': v = ler_ident("ull", Json(nullptr)); break;
                case 't': v = ler_ident("rue", Json(true)); break;
                case 'f': v = ler_ident("alse", Json(false)); break;
                case '"': {
                    ++i_;
                    // A string that will be dropped is read with limit 0 in pruning and selection:
                    // its escapes and syntax are checked without holding its contents in memory.
                    // Plain reading has no limit.
                    auto s = ler_texto(fica ? teto_do_texto()
                                            : (poda_ || selecao_ ? 0 : std::numeric_limits<std::size_t>::max()));
                    if (!s) return std::unexpected(s.error());
                    if (fica && poda_) gasto_ += s->size();
                    v = Json(std::move(*s));
                    break;
                }
                default:
                    if (c == '-' || (c >= '0' && c <= '9')) v = ler_numero();
                    else return erro_a_frente(Codigo::EsperavaValor);
            }
            if (!v) return std::unexpected(v.error());
            atual = std::move(*v);
            atual_fica = fica;
            precisa_valor = false;
            continue;
        }

        // No container is open, so the value just finished is the root.
        if (pilha.empty()) break;
        Quadro& q = pilha.back();
        if (q.arranjo) {
            if (q.guardar && atual_fica) q.valor.push_back(std::move(atual));
            pular_espacos();
            if (fim()) return erro_a_frente(Codigo::FimNaLista);
            if (t_[i_] == ']') {
                ++i_;
                // The value is moved out before pop_back, which destroys the frame that q refers
                // to.
                atual = std::move(q.valor);
                atual_fica = q.guardar;
                pilha.pop_back();
                continue;
            }
            if (t_[i_] != ',') return erro_a_frente(Codigo::EsperavaVirgulaOuColchete);
            ++i_;
            pular_espacos();
            if (fim()) return erro_a_frente(Codigo::FimNoValor);
            // Looking past the comma lets `[1,]` be reported as a trailing comma and not as a
            // missing value.
            if (t_[i_] == ']') return erro_a_frente(Codigo::VirgulaSobrando);
            precisa_valor = true;
        } else {
            // Three conditions must hold: the object stays, its key was accepted, and the value
            // itself was kept. The last can fail alone, for example when the pruning budget runs
            // out after the key was read.
            if (q.guardar && q.chave_guardada && atual_fica) q.valor.emplace(std::move(q.chave), std::move(atual));
            q.chave.clear();
            pular_espacos();
            if (fim()) return erro_a_frente(Codigo::FimNoObjeto);
            if (t_[i_] == '}') {
                ++i_;
                // Must come before the move on the next line, since it asks whether valor is
                // empty. This also catches an object whose members were all dropped by the
                // selection.
                atual_fica = q.guardar && !(q.sel && q.sel->so_objeto_com_membros && q.valor.empty());
                atual = std::move(q.valor);
                pilha.pop_back();
                continue;
            }
            if (t_[i_] != ',') return erro_a_frente(Codigo::EsperavaVirgulaOuChave);
            ++i_;
            pular_espacos();
            if (fim()) return erro_a_frente(Codigo::FimNoValor);
            if (t_[i_] == '}') return erro_a_frente(Codigo::VirgulaSobrando);
            if (t_[i_] != '"') return erro_a_frente(Codigo::ChaveNaoTexto);
            if (auto r = ler_chave(q); !r) return std::unexpected(r.error());
            precisa_valor = true;
        }
    }

    pular_espacos();
    // Only white space may follow the root value, so `1 2` is an error.
    if (!fim()) return erro_a_frente(Codigo::TextoSobrando);
    return atual;
}

template <class J>
std::string escrever(const J& v, int recuo) {
    // Texto inválido em UTF-8 (vindo de nomes de arquivo, por exemplo) vira U+FFFD em vez de exceção.
    return v.dump(recuo, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Converts without wrapping or rounding: 256 read as u8 gives "invalid value: integer `256`,
// expected u8", and 5.0 is refused as a floating point value. The unsigned case comes first
// because is_number_integer is also true for unsigned numbers.
template <class T>
std::expected<T, std::string> ler_inteiro(const Json& v, std::string_view nome_tipo) {
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, nome_tipo));
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        std::int64_t n = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // The sign has to be tested before the cast: -1 as an unsigned 64-bit number is
            // 18446744073709551615, which would pass the range test for u64.
            if (n < 0) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, nome_tipo));
            if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, nome_tipo));
        } else {
            if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, nome_tipo));
        }
        return static_cast<T>(n);
    }
    return std::unexpected(erro_tipo(v, nome_tipo));
}

}  // namespace

std::expected<Json, std::string> ler_json(std::string_view texto, std::size_t profundidade_maxima) {
    try {
        return Leitor(texto, profundidade_maxima).ler();
    } catch (const std::exception& e) {
        // Só falta de memória chega aqui; nunca deixar a exceção atravessar.
        return std::unexpected(motivo_em_portugues(e.what()));
    }
}

// Returns the reduced value together with whether something was cut and the root names seen. Those
// names come sorted, not in text order. A syntax error still fails the reading, even in a part
// that would have been dropped.
std::expected<JsonPodado, std::string> ler_json_podado(std::string_view texto, const Poda& poda,
                                                       std::size_t profundidade_maxima) {
    try {
        Leitor leitor(texto, profundidade_maxima, true, &poda);
        auto v = leitor.ler();
        if (!v) return std::unexpected(v.error());
        JsonPodado r;
        r.valor = std::move(*v);
        r.cortado = leitor.cortado();
        // The names are moved out of the reader, which is discarded on return.
        r.chaves_do_topo = std::move(leitor.chaves_do_topo());
        std::sort(r.chaves_do_topo.begin(), r.chaves_do_topo.end());
        return r;
    } catch (const std::exception& e) {
        return std::unexpected(motivo_em_portugues(e.what()));
    }
}

std::expected<Json, std::string> ler_json_selecionado(std::string_view texto, const SelecaoJson& selecao,
                                                      std::size_t profundidade_maxima) {
    // As posições das chaves cabem em 32 bits.
    if (texto.size() >= std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string("texto grande demais para a seleção"));
    try {
        // Reading stays strict: invalid UTF-8 or a repeated key outside the selection is still an
        // error.
        return Leitor(texto, profundidade_maxima, false, nullptr, &selecao).ler();
    } catch (const std::exception& e) {
        return std::unexpected(motivo_em_portugues(e.what()));
    }
}

std::expected<Json, std::string> ler_json_com_perdas(std::string_view texto, std::size_t profundidade_maxima) {
    try {
        return Leitor(texto, profundidade_maxima, true).ler();
    } catch (const std::exception& e) {
        return std::unexpected(motivo_em_portugues(e.what()));
    }
}

std::string descrever_valor(const Json& v) { return descrever(v); }
std::string descrever_valor(const JsonOrdenado& v) { return descrever(v); }

// Gives, for a text where a number was wanted, `invalid type: string "x", expected u64`.
std::string erro_tipo(const Json& encontrado, std::string_view esperado) {
    return fmt::format("invalid type: {}, expected {}", descrever(encontrado), esperado);
}

std::string texto_de_float(double v) { return texto_do_float(v); }

std::expected<std::uint64_t, std::string> ler_u64(const Json& v) { return ler_inteiro<std::uint64_t>(v, "u64"); }
std::expected<std::uint32_t, std::string> ler_u32(const Json& v) { return ler_inteiro<std::uint32_t>(v, "u32"); }
std::expected<std::uint16_t, std::string> ler_u16(const Json& v) { return ler_inteiro<std::uint16_t>(v, "u16"); }
std::expected<std::uint8_t, std::string> ler_u8(const Json& v) { return ler_inteiro<std::uint8_t>(v, "u8"); }
std::expected<std::int32_t, std::string> ler_i32(const Json& v) { return ler_inteiro<std::int32_t>(v, "i32"); }
std::expected<std::int64_t, std::string> ler_i64(const Json& v) { return ler_inteiro<std::int64_t>(v, "i64"); }

std::expected<double, std::string> ler_f64(const Json& v) {
    // Integers are accepted too, and large ones are rounded to the nearest double:
    // 9007199254740993 becomes 9007199254740992.
    if (v.is_number()) return v.get<double>();
    return std::unexpected(erro_tipo(v, "f64"));
}

std::expected<bool, std::string> ler_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(erro_tipo(v, "a boolean"));
}

std::expected<std::string, std::string> ler_texto(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(erro_tipo(v, "a string"));
}

// Distinguishes three outcomes: null is a success with no text, a string is a success with its
// text, and any other type is an error.
std::expected<std::optional<std::string>, std::string> ler_texto_opcional(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
    return std::unexpected(erro_tipo(v, "a string"));
}

// ---------------------------------------------------------------------------------------------

std::expected<Registro, std::string> Registro::de(const Json& v, std::string_view nome,
                                                  std::span<const std::string_view> campos) {
    Registro r;
    // Only the address is kept, so v must outlive the Registro and every reference obtained from
    // it.
    r.valor_ = &v;
    r.nome_ = std::string(nome);
    r.campos_.assign(campos.begin(), campos.end());
    if (v.is_object()) return r;
    if (v.is_array()) {
        // In the array form each position stands for the field at the same place in campos, so
        // extra items would have no name and are refused. A shorter array is accepted here;
        // obrigatorio complains when a field it needs is missing.
        if (v.size() > campos.size())
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        r.arranjo_ = true;
        return r;
    }
    return std::unexpected(erro_tipo(v, nome));
}

std::expected<Registro, std::string> Registro::de(const Json& v, std::string_view nome,
                                                  std::initializer_list<std::string_view> campos) {
    return de(v, nome, std::span<const std::string_view>(campos.begin(), campos.size()));
}

// nullptr means that the field is absent. A field present with JSON null gives a valid pointer, so
// obrigatorio accepts it while opcional treats it as absent.
const Json* Registro::campo(std::string_view nome) const {
    if (!valor_) return nullptr;
    if (!arranjo_) {
        auto it = valor_->find(nome);
        return it == valor_->end() ? nullptr : &*it;
    }
    for (std::size_t k = 0; k < campos_.size(); ++k)
        if (campos_[k] == nome) return k < valor_->size() ? &(*valor_)[k] : nullptr;
    return nullptr;
}

std::expected<std::reference_wrapper<const Json>, std::string> Registro::obrigatorio(std::string_view nome) const {
    if (const Json* p = campo(nome)) return std::cref(*p);
    if (arranjo_) {
        // The position of the missing field is reported as the length found. With fields a, b, c
        // and the array `[1]`, asking for b gives "invalid length 1" and "with 3 elements".
        std::size_t pos = 0;
        while (pos < campos_.size() && campos_[pos] != nome) ++pos;
        return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", pos, nome_, campos_.size()));
    }
    return std::unexpected(fmt::format("missing field `{}`", nome));
}

std::optional<std::reference_wrapper<const Json>> Registro::opcional(std::string_view nome) const {
    const Json* p = campo(nome);
    if (!p || p->is_null()) return std::nullopt;
    return std::cref(*p);
}

std::string escrever_compacto(const Json& v) { return escrever(v, -1); }
std::string escrever_compacto(const JsonOrdenado& v) { return escrever(v, -1); }
std::string escrever_bonito(const Json& v) { return escrever(v, 2); }
std::string escrever_bonito(const JsonOrdenado& v) { return escrever(v, 2); }

// Escrito à mão: uma planilha de um milhão de células não vira um milhão de valores JSON.
void anexar_texto_json(std::string& s, std::string_view t) {
    // Only invalid text takes the slower route through the library, which puts U+FFFD in place of
    // the bad bytes. Valid text is appended straight to s, with no intermediate value.
    if (!utf8_valido(t)) {
        s += JsonOrdenado(std::string(t)).dump(-1, ' ', false, JsonOrdenado::error_handler_t::replace);
        return;
    }
    s += '"';
    for (char ch : t) {
        auto u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\b': s += "\\b"; break;
            case '\f': s += "\\f"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                if (u < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", u);
                    s += b;
                } else {
                    s += ch;
                }
        }
    }
    s += '"';
}

// Must agree byte for byte with anexar_texto_json: a new escape there needs the same case here.
// Starting from 2 for the quotes, a text made of a, a quote and a newline counts 2 + 1 + 2 + 2 =
// 7.
std::size_t tamanho_do_texto_json(std::string_view t) {
    if (!utf8_valido(t)) {
        // The replacements change the length, so an invalid text is actually written to a
        // temporary string and measured.
        std::string s;
        anexar_texto_json(s, t);
        return s.size();
    }
    std::size_t n = 2;
    for (char ch : t) {
        switch (ch) {
            case '"':
            case '\\':
            case '\b':
            case '\f':
            case '\n':
            case '\r':
            case '\t': n += 2; break;
            default: n += static_cast<unsigned char>(ch) < 0x20 ? 6 : 1;
        }
    }
    return n;
}

}  // namespace uvo
