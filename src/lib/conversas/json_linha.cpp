// Linhas JSON dos transcripts pelo simdjson, cópias para o nlohmann e os cortes de espaço.
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comum/texto.hpp"
#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

// O aninhamento que o leitor aceita: o mesmo teto dos outros leitores JSON do programa.
constexpr std::size_t kProfundidade = 128;

// Um caractere UTF-8 a partir de `i` (texto válido; byte ruim conta como um caractere de 1 byte
// que não é espaço).
struct Caractere {
    char32_t cp;
    std::size_t tamanho;
};

// Works out the sequence length from the lead byte, then folds in 6 bits per continuation byte. C3
// A9 gives n = 2, cp starts at 0x03 and ends as (0x03 << 6) | 0x29 = 0xE9. A stray continuation
// byte, a sequence cut by the end of the text or a wrong continuation byte gives U+FFFD with size
// 1, so callers still advance. A real U+FFFD in the text has size 3, which is how they tell the
// two apart.
Caractere decodificar(std::string_view t, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(t[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > t.size()) return {0xFFFD, 1};
    char32_t cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(t[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n};
}

}  // namespace

LeitorDeLinha::LeitorDeLinha() {
    // Sem memória aqui, o parser tenta de novo na primeira leitura.
    if (parser_.allocate(1 << 16, kProfundidade) != simdjson::SUCCESS) return;
}

// For text without readable bytes after its end: the line is copied into a buffer owned by the
// reader and padded there. The element returned points into the parser's document, so the next
// read with this reader invalidates it.
std::optional<Elemento> LeitorDeLinha::ler(std::string_view linha) {
    if (capacidade_ < linha.size() + kFolga) {
        // The buffer only grows and is reused between lines. The old contents need not survive,
        // since the whole line is copied in afterwards.
        capacidade_ = std::max<std::size_t>(linha.size() + kFolga, 4096);
        copia_ = std::make_unique<char[]>(capacidade_);
    }
    std::memcpy(copia_.get(), linha.data(), linha.size());
    std::memset(copia_.get() + linha.size(), 0, kFolga);
    return ler_com_folga(copia_.get(), linha.size());
}

// The caller must guarantee kFolga readable bytes past `tamanho`, because simdjson loads whole
// blocks and may read beyond the end. Their contents don't matter, so the line can sit in the
// middle of a larger text.
std::optional<Elemento> LeitorDeLinha::ler_com_folga(const char* inicio, std::size_t tamanho) {
    Elemento e;
    // The `false` tells simdjson not to make its own padded copy; it relies on the padding
    // promised by the caller.
    const auto erro = parser_.parse(inicio, tamanho, false).get(e);
    if (erro == simdjson::SUCCESS) return e;
    // Um inteiro além de 64 bits é JSON válido que o simdjson recusa (e a linha sumiria inteira):
    // escrito com ".0", ele é lido como ponto flutuante, o mesmo valor que o leitor estrito dá.
    if (erro != simdjson::NUMBER_ERROR) return std::nullopt;
    const std::size_t n = com_inteiros_grandes_em_float(std::string_view(inicio, tamanho), reescrita_, capacidade_reescrita_);
    // Zero means no integer was too large, so the number error has another cause and a second
    // parse would fail the same way.
    if (n == 0) return std::nullopt;
    if (parser_.parse(reescrita_.get(), n, false).get(e) != simdjson::SUCCESS) return std::nullopt;
    return e;
}

// Copies the line into `destino` with ".0" after each integer that overflows 64 bits, and returns
// the new length. It returns 0 and leaves `destino` untouched when there is nothing to change.
// Digits inside strings are skipped, so message text is never altered.
std::size_t com_inteiros_grandes_em_float(std::string_view linha, std::unique_ptr<char[]>& destino,
                                          std::size_t& capacidade) {
    auto digito = [](char c) { return c >= '0' && c <= '9'; };
    // Cabe em 64 bits? Positivos até 18446744073709551615, negativos até -9223372036854775808.
    auto estoura = [](std::string_view digitos, bool negativo) {
        const std::string_view maximo = negativo ? std::string_view("9223372036854775808") : std::string_view("18446744073709551615");
        // With equal lengths, comparing the digits as text is the same as comparing them as
        // numbers. 18446744073709551616 has 20 digits like the maximum and is greater in the last
        // one, so it overflows; 19 digits without a sign always fit.
        if (digitos.size() != maximo.size()) return digitos.size() > maximo.size();
        return digitos > maximo;
    };
    std::string saida;
    bool mudou = false;
    std::size_t i = 0, copiado = 0;
    while (i < linha.size()) {
        const char c = linha[i];
        if (c == '"') {
            // Pula o texto inteiro (um escape leva o caractere seguinte junto).
            for (++i; i < linha.size() && linha[i] != '"'; ++i)
                if (linha[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c != '-' && !digito(c)) {
            ++i;
            continue;
        }
        const bool negativo = c == '-';
        if (negativo) ++i;
        // The sign stays out of `digitos`, since the limits in `estoura` are written without one.
        const std::size_t ini_digitos = i;
        while (i < linha.size() && digito(linha[i])) ++i;
        const std::string_view digitos = linha.substr(ini_digitos, i - ini_digitos);
        const bool fracao = i < linha.size() && (linha[i] == '.' || linha[i] == 'e' || linha[i] == 'E');
        if (fracao) {
            // O resto do número (fração e expoente) fica como está.
            while (i < linha.size() && (digito(linha[i]) || linha[i] == '.' || linha[i] == 'e' || linha[i] == 'E' ||
                                        linha[i] == '+' || linha[i] == '-'))
                ++i;
            continue;
        }
        // No digits means a lone '-', left for the parser to reject.
        if (digitos.empty() || !estoura(digitos, negativo)) continue;
        if (!mudou) saida.reserve(linha.size() + 16);
        mudou = true;
        // Copies everything since the previous rewrite up to the last digit, so the suffix lands
        // right after the number. `copiado` then marks where the next stretch begins.
        saida.append(linha.substr(copiado, i - copiado));
        saida += ".0";
        copiado = i;
    }
    if (!mudou) return 0;
    saida.append(linha.substr(copiado));
    if (capacidade < saida.size() + kFolga) {
        capacidade = std::max<std::size_t>(saida.size() + kFolga, 4096);
        destino = std::make_unique<char[]>(capacidade);
    }
    std::memcpy(destino.get(), saida.data(), saida.size());
    std::memset(destino.get() + saida.size(), 0, kFolga);
    return saida.size();
}

// The loop doesn't stop at the first match: with a duplicate key the last value wins, the same
// result that para_json gets by overwriting. A member holding null comes back as an element, not
// as nullopt.
std::optional<Elemento> membro(Elemento objeto, std::string_view chave) {
    simdjson::dom::object o;
    if (objeto.get_object().get(o) != simdjson::SUCCESS) return std::nullopt;
    std::optional<Elemento> achado;
    for (auto campo : o)
        if (campo.key == chave) achado = campo.value;
    return achado;
}

std::optional<Elemento> membro(const std::optional<Elemento>& objeto, std::string_view chave) {
    if (!objeto) return std::nullopt;
    return membro(*objeto, chave);
}

// The view points into the parser's memory and lasts only until its next read; copy it to keep it
// longer.
std::optional<std::string_view> como_texto(const std::optional<Elemento>& v) {
    std::string_view s;
    if (!v || v->get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return s;
}

// Only the boolean true counts: the number 1, the string "true" and an absent value all give
// false.
bool eh_verdadeiro(const std::optional<Elemento>& v) {
    bool b = false;
    return v && v->get_bool().get(b) == simdjson::SUCCESS && b;
}

bool eh_objeto(const std::optional<Elemento>& v) { return v && v->type() == simdjson::dom::element_type::OBJECT; }
bool eh_arranjo(const std::optional<Elemento>& v) { return v && v->type() == simdjson::dom::element_type::ARRAY; }

// Copies the tree recursively, strings included, so the result outlives the parser's next read.
Json para_json(Elemento e) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
        case T::OBJECT: {
            Json o = Json::object();
            for (auto campo : simdjson::dom::object(e)) o[std::string(campo.key)] = para_json(campo.value);
            return o;
        }
        case T::ARRAY: {
            Json a = Json::array();
            for (Elemento x : simdjson::dom::array(e)) a.push_back(para_json(x));
            return a;
        }
        case T::STRING:
            return Json(std::string(std::string_view(e)));
        case T::INT64: {
            const std::int64_t n = std::int64_t(e);
            // Non-negative integers are stored as unsigned, the type nlohmann's own parser gives
            // them.
            if (n >= 0) return Json(static_cast<std::uint64_t>(n));
            return Json(n);
        }
        case T::UINT64:
            return Json(std::uint64_t(e));
        case T::DOUBLE:
            return Json(double(e));
        case T::BOOL:
            return Json(bool(e));
        case T::NULL_VALUE:
            return Json(nullptr);
    }
    return Json(nullptr);
}

Json para_json(const std::optional<Elemento>& e) { return e ? para_json(*e) : Json(nullptr); }

// Stricter than nlohmann's == on numbers: 5 signed and 5 unsigned share class 2 and are equal, but
// 5 and 5.0 fall in classes 2 and 4 and differ. Types outside the listed ones are never equal, not
// even to themselves.
bool json_iguais(const Json& a, const Json& b) {
    using V = Json::value_t;
    auto classe = [](const Json& v) -> int {
        switch (v.type()) {
            case V::null: return 0;
            case V::boolean: return 1;
            case V::number_unsigned: return 2;
            case V::number_integer: return v.get<std::int64_t>() >= 0 ? 2 : 3;
            case V::number_float: return 4;
            case V::string: return 5;
            case V::array: return 6;
            case V::object: return 7;
            default: return 8;
        }
    };
    const int ca = classe(a);
    if (ca != classe(b)) return false;
    switch (ca) {
        case 0: return true;
        case 1: return a.get<bool>() == b.get<bool>();
        case 2: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        case 3: return a.get<std::int64_t>() == b.get<std::int64_t>();
        case 4: return a.get<double>() == b.get<double>();
        case 5: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case 6: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!json_iguais(a[i], b[i])) return false;
            return true;
        }
        case 7: {
            if (a.size() != b.size()) return false;
            // With equal sizes, finding every key of `a` in `b` proves both have the same keys,
            // whatever their order.
            for (auto it = a.begin(); it != a.end(); ++it) {
                auto jt = b.find(it.key());
                if (jt == b.end() || !json_iguais(*it, *jt)) return false;
            }
            return true;
        }
        default: return false;
    }
}

// 16 bytes por vez com SSE2 (a base do x86-64), senão 8 por vez numa palavra.
std::size_t proximo_escape(const char* t, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i limite = _mm_set1_epi8(0x1F), aspas = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\');
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        // SSE2 has no unsigned byte comparison, and a signed one would take UTF-8 bytes from 0x80
        // up as negative, hence as control characters. The unsigned maximum equals 0x1F exactly
        // when v <= 0x1F.
        const __m128i controle = _mm_cmpeq_epi8(_mm_max_epu8(v, limite), limite);  // v <= 0x1F
        const __m128i achados = _mm_or_si128(controle, _mm_or_si128(_mm_cmpeq_epi8(v, aspas), _mm_cmpeq_epi8(v, barra)));
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first match: mask
        // 0b1000 returns i + 3.
        if (const int m = _mm_movemask_epi8(achados)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
        i += 16;
    }
#else
    constexpr std::uint64_t kUns = ~0ull / 255, kAltos = kUns * 128;
    auto tem_zero = [](std::uint64_t x) { return (x - kUns) & ~x & kAltos; };
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, t + i, 8);
        // The word test only says that some byte matches; the byte loop below finds which one, so
        // the result doesn't depend on byte order or on borrows between bytes.
        if (((w - kUns * 0x20) & ~w & kAltos) | tem_zero(w ^ (kUns * '"')) | tem_zero(w ^ (kUns * '\\'))) break;
        i += 8;
    }
#endif
    // Handles the tail too short for a full block. Returning `n` means nothing needs escaping.
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return n;
}

// Copies whole stretches between escapes instead of byte by byte. Bytes from 0x80 up pass through
// unchanged, so the output is valid UTF-8 only if `t` is.
void escrever_texto_json(std::string_view t, std::string& saida) {
    static constexpr char kHex[] = "0123456789abcdef";
    saida += '"';
    std::size_t ini = 0;
    for (std::size_t i = proximo_escape(t.data(), 0, t.size()); i < t.size(); i = proximo_escape(t.data(), ini, t.size())) {
        const auto c = static_cast<unsigned char>(t[i]);
        saida.append(t.data() + ini, i - ini);
        ini = i + 1;
        switch (c) {
            case '"': saida += "\\\""; break;
            case '\\': saida += "\\\\"; break;
            case '\b': saida += "\\b"; break;
            case '\f': saida += "\\f"; break;
            case '\n': saida += "\\n"; break;
            case '\r': saida += "\\r"; break;
            case '\t': saida += "\\t"; break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                saida.append(u, 6);
            }
        }
    }
    saida.append(t.data() + ini, t.size() - ini);
    saida += '"';
}

std::string_view aparar_inicio(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size()) {
        auto c = decodificar(t, i);
        if (!eh_espaco_unicode(c.cp) || (c.cp == 0xFFFD && c.tamanho == 1)) break;
        i += c.tamanho;
    }
    return t.substr(i);
}

// Steps back one character at a time. For "a" followed by C2 A0, `ini` moves from the A0 to the
// C2, decoding gives U+00A0 with 2 bytes, and `fim` drops to 1 if that counts as space.
std::string_view aparar_fim(std::string_view t) {
    std::size_t fim = t.size();
    while (fim > 0) {
        std::size_t ini = fim - 1;
        // Volta até o começo do caractere (no máximo 3 bytes de continuação).
        while (ini > 0 && fim - ini < 4 && (static_cast<unsigned char>(t[ini]) & 0xC0) == 0x80) --ini;
        auto c = decodificar(t, ini);
        // A character that doesn't end exactly at `fim` means malformed bytes at the end; trimming
        // stops and keeps them.
        if (ini + c.tamanho != fim || !eh_espaco_unicode(c.cp)) break;
        fim = ini;
    }
    return t.substr(0, fim);
}

// Returns the size in bytes of a single leading space character, not of the whole run; 0 when the
// text is empty or starts with something else.
std::size_t espaco_no_comeco(std::string_view t) {
    if (t.empty()) return 0;
    auto c = decodificar(t, 0);
    if (c.cp == 0xFFFD && c.tamanho == 1) return 0;
    return eh_espaco_unicode(c.cp) ? c.tamanho : 0;
}

std::string_view aparar_tudo(std::string_view t) { return aparar_fim(aparar_inicio(t)); }

// The views point into `texto`, which must outlive them. A final line break doesn't create an
// extra empty line, but empty lines in the middle are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> partir_linhas(std::string_view texto) {
    std::vector<std::string_view> linhas;
    std::size_t i = 0;
    while (i < texto.size()) {
        std::size_t q = texto.find('\n', i);
        std::string_view l = texto.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i);
        // The '\r' is removed only when it comes before a '\n'; on a last line without a break it
        // stays as content.
        if (q != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
        linhas.push_back(l);
        if (q == std::string_view::npos) break;
        i = q + 1;
    }
    return linhas;
}

}  // namespace uvo::conversas
