/*
 * Finds the secret parts of a text and replaces them with the mask, leaving the rest readable.
 * redigir_valor tries the known shapes in a fixed order, from key=value down to a lone token, and
 * calls itself on the value when the name is harmless. URLs go to redigir_url, which splits off
 * path, query and fragment and sends their pieces through the cursors. parece_token judges words
 * by their bytes, and nome_de_segredo judges names. The views and cursors point into the input
 * text, which must outlive them.
 */
#include "segredo/redacao.hpp"

#include <array>

#include "comum/texto.hpp"

namespace uvo::segredo {

namespace {

// Prefixos documentados de tokens, na ordem da tabela: GitHub (5 tipos e o fino), GitLab, Slack
// (bot, usuário, app de workspace, sessão), chave secreta de API (OpenAI/Anthropic), AWS (chave
// longa e temporária), Google (chave de API e token OAuth), npm, Hugging Face, o token pessoal do
// próprio Vastel e o início em Base64url de um cabeçalho de JWT ('{"').
constexpr std::array<std::string_view, 20> prefixos = {
    "ghp_", "gho_", "ghs_", "ghu_", "ghr_", "github_pat_", "glpat-", "xoxb-", "xoxp-", "xoxa-",
    "xoxs-", "sk-",  "AKIA", "ASIA", "AIza", "ya29.",       "npm_",   "hf_",   "vastel_pat_", "eyJ",
};

// Bytes além do prefixo para que a palavra conte como token.
constexpr std::size_t folga_do_prefixo = 12;

// These tests cover ASCII only and ignore the locale. A byte of an accented letter belongs to no
// class, so it makes the alphabet checks below fail.
bool letra(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digito(char c) { return c >= '0' && c <= '9'; }
bool minuscula(char c) { return c >= 'a' && c <= 'z'; }
bool maiuscula(char c) { return c >= 'A' && c <= 'Z'; }

// True for an empty text, so the caller checks the length first.
bool so_minusculas(std::string_view s) {
    for (char c : s)
        if (!minuscula(c)) return false;
    return true;
}

// The length counts the prefix: with "ghp_" (4 bytes) a word of 15 bytes is refused and one of 16
// passes.
bool regra_do_prefixo(std::string_view w) {
    for (auto p : prefixos)
        if (w.starts_with(p) && w.size() >= p.size() + folga_do_prefixo) return true;
    return false;
}

// Four digits are required so that long hyphenated names stay readable, and one letter so that
// plain numbers do. A 36-character UUID with four digits and a letter counts as a token.
bool regra_url_segura(std::string_view w) {
    if (w.size() < 32) return false;
    std::size_t digitos = 0, letras = 0;
    for (char c : w) {
        if (digito(c)) ++digitos;
        else if (letra(c)) ++letras;
        else if (c != '-' && c != '_') return false;
    }
    return digitos >= 4 && letras >= 1;
}

// Accepts more symbols than regra_url_segura, so it asks for more evidence: 40 bytes, four digits
// and both letter cases.
bool regra_base64(std::string_view w) {
    if (w.size() < 40) return false;
    std::size_t digitos = 0, maiusculas = 0, minusculas = 0;
    for (char c : w) {
        if (digito(c)) ++digitos;
        else if (maiuscula(c)) ++maiusculas;
        else if (minuscula(c)) ++minusculas;
        else if (c != '+' && c != '/' && c != '=' && c != '.' && c != '_' && c != '-') return false;
    }
    if (digitos < 4 || maiusculas < 1 || minusculas < 1) return false;
    // Um pedaço de 3 ou mais minúsculas entre '.' ou '/' é palavra ou extensão, não token.
    std::size_t inicio = 0;
    // The loop runs to i == w.size() so that the last piece is judged too. In a path, a piece such
    // as "lib" is enough to refuse the whole word, while "ab" is too short to count.
    for (std::size_t i = 0; i <= w.size(); ++i) {
        if (i == w.size() || w[i] == '.' || w[i] == '/') {
            auto pedaco = w.substr(inicio, i - inicio);
            if (pedaco.size() >= 3 && so_minusculas(pedaco)) return false;
            inicio = i + 1;
        }
    }
    return true;
}

std::string em_minusculas_ascii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (maiuscula(c)) c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Decodifica um caractere UTF-8 válido no início de `s`; nada quando inválido ou vazio.
std::optional<std::pair<char32_t, std::size_t>> primeiro_caractere(std::string_view s) {
    if (s.empty()) return std::nullopt;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c0 = b(0);
    if (c0 < 0x80) return std::pair{char32_t(c0), std::size_t(1)};
    std::size_t n;
    char32_t cp;
    // The lead byte gives the length and the first bits. C0, C1 and F5 upwards are refused because
    // they cannot start valid UTF-8. For E3 80 80, cp goes 0x3, 0xC0, 0x3000.
    if (c0 >= 0xC2 && c0 <= 0xDF) n = 2, cp = c0 & 0x1F;
    else if (c0 >= 0xE0 && c0 <= 0xEF) n = 3, cp = c0 & 0x0F;
    else if (c0 >= 0xF0 && c0 <= 0xF4) n = 4, cp = c0 & 0x07;
    else return std::nullopt;
    if (s.size() < n) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above U+10FFFF. Two-byte overlong forms were
    // already excluded by starting at C2.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return std::nullopt;
    return std::pair{cp, n};
}

std::string_view sem_espaco_a_esquerda(std::string_view s) {
    // Stops at the first character that is not a space, and also at invalid UTF-8, which is left
    // in place.
    while (auto c = primeiro_caractere(s)) {
        if (!eh_espaco_unicode(c->first)) break;
        s.remove_prefix(c->second);
    }
    return s;
}

std::string regra_do_par(std::string_view pedaco) {
    // The first '=' splits the pair and the value is masked whatever the name is: "a=b=c" gives
    // "a=…", and so does "a=".
    auto igual = pedaco.find('=');
    if (igual != std::string_view::npos) return std::string(pedaco.substr(0, igual + 1)) + std::string(mascara);
    if (parece_token(pedaco)) return std::string(mascara);
    return std::string(pedaco);
}

std::string regra_do_segmento(std::string_view pedaco) {
    if (parece_token(pedaco)) return std::string(mascara);
    return std::string(pedaco);
}

// Corta no próximo separador; devolve o pedaço e avança o resto (o último pedaço marca o fim).
std::string_view cortar(std::string_view& resto, bool& fim, char sep) {
    // An empty text yields one empty piece, and "a/" yields "a" and then "", so joining the pieces
    // with the separator restores their layout.
    auto p = resto.find(sep);
    if (p == std::string_view::npos) {
        auto pedaco = resto;
        resto = {};
        fim = true;
        return pedaco;
    }
    auto pedaco = resto.substr(0, p);
    resto.remove_prefix(p + 1);
    return pedaco;
}

bool chave_simples(std::string_view chave) {
    if (chave.empty()) return false;
    for (char c : chave)
        if (!letra(c) && !digito(c) && c != '_') return false;
    return true;
}

}  // namespace

bool parece_token(std::string_view w) {
    if (w.empty()) return false;
    return regra_do_prefixo(w) || regra_url_segura(w) || regra_base64(w);
}

bool nome_de_segredo(std::string_view nome) {
    static constexpr std::array<std::string_view, 14> trechos = {
        "token", "secret", "senha", "password", "passwd", "pwd", "key",
        "auth", "credential", "cookie", "bearer", "passphrase", "signature", "jwt"};
    // These are short enough to occur inside ordinary words, so they must match a whole word:
    // "GH_PAT" matches "pat", but "path" does not.
    static constexpr std::array<std::string_view, 4> palavras = {"pat", "sig", "otp", "pass"};
    auto baixo = em_minusculas_ascii(nome);
    for (auto t : trechos)
        if (baixo.find(t) != std::string::npos) return true;
    std::size_t inicio = 0;
    for (std::size_t i = 0; i <= baixo.size(); ++i) {
        if (i == baixo.size() || !(minuscula(baixo[i]) || digito(baixo[i]))) {
            std::string_view palavra(baixo.data() + inicio, i - inicio);
            for (auto p : palavras)
                if (palavra == p) return true;
            inicio = i + 1;
        }
    }
    return false;
}

std::optional<std::pair<std::string_view, std::string_view>> separar_nome_e_valor(std::string_view texto) {
    auto dois_pontos = texto.find(':');
    if (dois_pontos == std::string_view::npos) return std::nullopt;
    auto nome = texto.substr(0, dois_pontos);
    // The two-byte minimum keeps a drive letter, as in "C:\dir", from being read as a name.
    if (nome.size() < 2 || !letra(nome[0])) return std::nullopt;
    for (char c : nome)
        if (!letra(c) && !digito(c) && c != '-' && c != '_') return std::nullopt;
    auto resto = texto.substr(dois_pontos + 1);
    if (resto.empty() || resto.starts_with("//")) return std::nullopt;
    return std::pair{nome, sem_espaco_a_esquerda(resto)};
}

std::string mascarar_cabecalho(std::string_view texto) {
    if (auto par = separar_nome_e_valor(texto)) return std::string(par->first) + ": " + std::string(mascara);
    return std::string(mascara);
}

std::optional<std::string> CursorDePares::proximo() {
    // cortar sets fim_ while handing out the last piece, so that piece is still returned and the
    // following call ends the sequence.
    if (fim_) return std::nullopt;
    return regra_do_par(cortar(resto_, fim_, '&'));
}

std::optional<std::string> CursorDeSegmentos::proximo() {
    if (fim_) return std::nullopt;
    return regra_do_segmento(cortar(resto_, fim_, '/'));
}

std::string redigir_consulta(std::string_view texto) {
    std::string r;
    CursorDePares c(texto);
    // A flag is needed because r can still be empty after the first piece: "&a" must keep its '&'.
    bool primeiro = true;
    while (auto item = proximo_par_redigido(c)) {
        if (!primeiro) r += '&';
        r += *item;
        primeiro = false;
    }
    return r;
}

std::string redigir_url(std::string_view texto) {
    auto esquema = texto.find("://");
    if (esquema == std::string_view::npos) return std::string(texto);
    auto prefixo = texto.substr(0, esquema + 3);
    auto resto = texto.substr(esquema + 3);
    // The authority ends at the first of these three, so an '@' in the path or the query is not
    // taken for user information.
    auto fim_autoridade = resto.find_first_of("/?#");
    auto autoridade = resto.substr(0, fim_autoridade == std::string_view::npos ? resto.size() : fim_autoridade);
    auto cauda = fim_autoridade == std::string_view::npos ? std::string_view{} : resto.substr(fim_autoridade);
    // Usuário e senha saem junto com o '@'; o servidor (com a porta) fica como está.
    auto arroba = autoridade.rfind('@');
    auto servidor = arroba == std::string_view::npos ? autoridade : autoridade.substr(arroba + 1);

    std::optional<std::string_view> fragmento, consulta;
    // The fragment is cut first because a '?' after '#' belongs to it. The optionals tell an empty
    // query, whose '?' is kept, from an absent one.
    if (auto h = cauda.find('#'); h != std::string_view::npos) {
        fragmento = cauda.substr(h + 1);
        cauda = cauda.substr(0, h);
    }
    std::string_view caminho = cauda;
    if (auto q = cauda.find('?'); q != std::string_view::npos) {
        consulta = cauda.substr(q + 1);
        caminho = cauda.substr(0, q);
    }

    std::string r(prefixo);
    r += servidor;
    CursorDeSegmentos segs(caminho);
    bool primeiro = true;
    while (auto item = proximo_segmento_redigido(segs)) {
        if (!primeiro) r += '/';
        r += *item;
        primeiro = false;
    }
    if (consulta) r += "?" + redigir_consulta(*consulta);
    if (fragmento) r += "#" + redigir_consulta(*fragmento);
    return r;
}

std::string redigir_valor(std::string_view texto) {
    // 1. chave=valor
    if (auto igual = texto.find('='); igual != std::string_view::npos) {
        auto chave = texto.substr(0, igual);
        if (chave_simples(chave)) {
            auto valor = texto.substr(igual + 1);
            // Covers "NAME=" and Base64 padding: in "QUJD==" the key is "QUJD" and the value is
            // "=". The key is also tested alone because regra_url_segura refuses '='.
            if (valor.find_first_not_of('=') == std::string_view::npos) {
                if (parece_token(texto) || parece_token(chave)) return std::string(mascara);
                return std::string(texto);
            }
            if (nome_de_segredo(chave)) return std::string(chave) + "=" + std::string(mascara);
            return std::string(chave) + "=" + redigir_valor(valor);
        }
    }
    // 2. Nome: valor
    if (auto par = separar_nome_e_valor(texto)) {
        auto [nome, valor] = *par;
        if (nome_de_segredo(nome)) return std::string(nome) + ": " + std::string(mascara);
        auto novo = redigir_valor(valor);
        // An unchanged value falls through, so "porta:8080" comes back exactly as written, without
        // an added space.
        if (novo != valor) return std::string(nome) + ": " + novo;
    }
    // 3. URL
    if (texto.find("://") != std::string_view::npos) return redigir_url(texto);
    // 4. Esquemas de autorização: o que vem depois some.
    for (std::string_view esquema : {std::string_view("Bearer "), std::string_view("Basic ")}) {
        // The text before the scheme is kept, and all that follows it is masked, however short it
        // is.
        if (auto p = texto.find(esquema); p != std::string_view::npos)
            return std::string(texto.substr(0, p)) + std::string(esquema) + std::string(mascara);
    }
    // 5. Token solto
    if (parece_token(texto)) return std::string(mascara);
    return std::string(texto);
}

}  // namespace uvo::segredo
