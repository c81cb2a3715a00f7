/*
 * Reads, writes, creates and checks minisign-format keys and signatures on top of libsodium. The
 * readers split the text into lines, decode the base64 line, check its exact length and algorithm
 * tag, and only then copy fixed offsets into the structs. The writers append the same fields in
 * the same order, so a layout change must be made on both sides. No state is kept between calls,
 * and bad input comes back as an error text. A value taken from the comment with
 * campo_do_comentario is backed by the key only after conferir has succeeded.
 */
#include "lib/assinatura/assinatura.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace uvo::minisign {

namespace {

// The trailing space belongs to the prefix: ler_assinatura cuts exactly this length, and what
// remains is the text that was signed.
constexpr std::string_view prefixo_nao_confiavel = "untrusted comment: ";
constexpr std::string_view prefixo_confiavel = "trusted comment: ";

// sodium_init returns 1 when the library is already initialised, so only a negative result is a
// failure.
void iniciar_sodium() {
    // Idempotente e segura entre threads.
    if (sodium_init() < 0) std::abort();
}

// As linhas do texto, sem o '\n' (e sem um '\r' antes dele).
std::vector<std::string_view> linhas(std::string_view texto) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
    // "b", with no empty line at the end, while an empty line in the middle is kept.
    std::vector<std::string_view> r;
    while (!texto.empty()) {
        auto p = texto.find('\n');
        std::string_view l = texto.substr(0, p);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        r.push_back(l);
        if (p == std::string_view::npos) break;
        texto.remove_prefix(p + 1);
    }
    return r;
}

// Copies exactly N bytes without checking origem, so callers validate the decoded length first.
template <std::size_t N>
void copiar(std::array<std::uint8_t, N>& destino, std::string_view origem) {
    std::memcpy(destino.data(), origem.data(), N);
}

// The length is explicit because keys and signatures may contain zero bytes. The view is valid
// only while the array lives.
template <std::size_t N>
std::string_view como_texto(const std::array<std::uint8_t, N>& a) {
    return {reinterpret_cast<const char*>(a.data()), N};
}

// Unkeyed BLAKE2b with a 64-byte output. The output length is part of the hash, so signing and
// checking must both go through here to agree.
std::array<std::uint8_t, 64> hash_dos_dados(std::string_view dados) {
    std::array<std::uint8_t, 64> h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), nullptr,
                       0);
    return h;
}

// Hashes tag, id and key (2 + 8 + 64 = 74 bytes) down to 32. The kdf fields are left out of the
// sum.
std::array<std::uint8_t, 32> soma_da_secreta(const ChaveSecreta& c) {
    std::string base = "Ed";
    base += como_texto(c.id);
    base += como_texto(c.chave);
    std::array<std::uint8_t, 32> h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(base.data()), base.size(), nullptr, 0);
    return h;
}

}  // namespace

std::string para_base64(std::string_view bytes) {
    iniciar_sodium();
    // The macro counts the terminating zero: 3 bytes need 4 characters plus 1. The resize below
    // drops it.
    std::string r(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(r.data(), r.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    r.resize(std::strlen(r.c_str()));
    return r;
}

std::expected<std::string, std::string> de_base64(std::string_view texto) {
    iniciar_sodium();
    // Rounded up so the decoder never runs out of room: 8 characters reserve 9 bytes for at most
    // 6.
    std::string r(texto.size() / 4 * 3 + 3, '\0');
    std::size_t n = 0;
    const char* fim = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character and still succeeds,
    // so fim must be compared with the end of the text. No characters are ignored, not even
    // spaces. Empty text decodes to zero bytes, which the callers reject by length.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(r.data()), r.size(), texto.data(), texto.size(), nullptr, &n,
                          &fim, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fim != texto.data() + texto.size())
        return std::unexpected(std::string("base64 inválido"));
    r.resize(n);
    return r;
}

// Walks from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 become
// "0807060504030201".
std::string id_em_texto(const IdDaChave& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string t;
    // O minisign mostra o id como número de 64 bits little-endian.
    for (std::size_t i = id.size(); i-- > 0;) {
        t += hex[id[i] >> 4];
        t += hex[id[i] & 15];
    }
    return t;
}

std::expected<ChavePublica, std::string> ler_chave_publica(std::string_view texto) {
    auto ls = linhas(texto);
    std::string_view linha;
    if (ls.size() >= 2 && ls[0].starts_with(prefixo_nao_confiavel))
        linha = ls[1];
    else if (!ls.empty())
        linha = ls[0];
    auto bytes = de_base64(linha);
    // 42 is tag (2) + id (8) + key (32). Empty input also ends here, as zero bytes.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
        return std::unexpected(std::string("chave pública do minisign inválida"));
    ChavePublica c;
    copiar(c.id, std::string_view(*bytes).substr(2, 8));
    copiar(c.chave, std::string_view(*bytes).substr(10, 32));
    return c;
}

std::string texto_da_chave_publica(const ChavePublica& c) {
    std::string bytes = "Ed";
    bytes += como_texto(c.id);
    bytes += como_texto(c.chave);
    return std::string(prefixo_nao_confiavel) + "minisign public key " + id_em_texto(c.id) + "\n" + para_base64(bytes) +
           "\n";
}

std::expected<ChavePublica, std::string> ler_chave_publica_embutida(std::string_view base64) {
    auto texto = de_base64(base64);
    if (!texto) return std::unexpected(std::string("chave pública do minisign inválida"));
    return ler_chave_publica(*texto);
}

// Two layers of base64. The 42 key bytes become 56 characters; with the 56-character comment line
// and two line breaks the file has 113 bytes, which encode to 152.
std::string chave_publica_embutida(const ChavePublica& c) { return para_base64(texto_da_chave_publica(c)); }

std::expected<ChaveSecreta, std::string> ler_chave_secreta(std::string_view texto) {
    auto ls = linhas(texto);
    if (ls.size() < 2 || !ls[0].starts_with(prefixo_nao_confiavel))
        return std::unexpected(std::string("arquivo de chave secreta do minisign inválido"));
    auto bytes = de_base64(ls[1]);
    // alg(2) kdf(2) soma(2) sal(32) ops(8) mem(8) id(8) chave(64) conferência(32)
    if (!bytes || bytes->size() != 158 || bytes->substr(0, 2) != "Ed" || bytes->substr(4, 2) != "B2")
        return std::unexpected(std::string("arquivo de chave secreta do minisign inválido"));
    // The literal needs its length, otherwise it would be read as an empty string. This test
    // precedes the sum because a password leaves the key encrypted, and the sum would then fail
    // with a less useful message.
    if (bytes->substr(2, 2) != std::string_view("\0\0", 2))
        return std::unexpected(std::string("a chave secreta tem senha: use uma sem senha (minisign -G -W)"));
    std::string_view b = *bytes;
    ChaveSecreta c;
    // The id starts at 54 = 2 + 2 + 2 + 32 + 8 + 8, the key at 62 and the sum at 126, ending at
    // 158.
    copiar(c.id, b.substr(54, 8));
    copiar(c.chave, b.substr(62, 64));
    auto soma = soma_da_secreta(c);
    if (std::memcmp(soma.data(), b.data() + 126, 32) != 0)
        return std::unexpected(std::string("a chave secreta não confere com a própria soma"));
    return c;
}

std::string texto_da_chave_secreta(const ChaveSecreta& c) {
    std::string bytes = "Ed";
    bytes.append("\0\0", 2);
    bytes += "B2";
    bytes.append(32 + 8 + 8, '\0');  // sal e limites do kdf: sem senha não valem nada
    bytes += como_texto(c.id);
    bytes += como_texto(c.chave);
    // The temporary sum lives until the end of this statement, long enough for its view to be
    // appended.
    bytes += como_texto(soma_da_secreta(c));
    return std::string(prefixo_nao_confiavel) + "minisign secret key " + id_em_texto(c.id) + "\n" + para_base64(bytes) +
           "\n";
}

std::pair<ChavePublica, ChaveSecreta> gerar_chaves() {
    iniciar_sodium();
    ChavePublica p;
    ChaveSecreta s;
    crypto_sign_keypair(p.chave.data(), s.chave.data());
    // The id is random, not derived from the key. Both halves must share it, since conferir
    // compares ids first.
    randombytes_buf(p.id.data(), p.id.size());
    s.id = p.id;
    return {p, s};
}

std::string assinar(const ChaveSecreta& c, std::string_view dados, std::string_view comentario) {
    iniciar_sodium();
    auto h = hash_dos_dados(dados);
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, h.data(), h.size(), c.chave.data());
    // The second signature covers the first one's 64 bytes followed by the comment without its
    // prefix, which ties the comment to this data.
    std::string global_msg(como_texto(sig));
    global_msg += comentario;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), c.chave.data());
    // Uppercase "ED" declares that the hash was signed, and must match the use of hash_dos_dados
    // above.
    std::string linha = "ED";
    linha += como_texto(c.id);
    linha += como_texto(sig);
    return std::string(prefixo_nao_confiavel) + "assinatura de uvo-p3-lancamento, chave " + id_em_texto(c.id) + "\n" +
           para_base64(linha) + "\n" + std::string(prefixo_confiavel) + std::string(comentario) + "\n" +
           para_base64(como_texto(global)) + "\n";
}

std::expected<Assinatura, std::string> ler_assinatura(std::string_view texto) {
    auto ls = linhas(texto);
    // Order matters: comment, signature, trusted comment, global signature. Lines after the fourth
    // are ignored.
    if (ls.size() < 4 || !ls[0].starts_with(prefixo_nao_confiavel) || !ls[2].starts_with(prefixo_confiavel))
        return std::unexpected(std::string("assinatura do minisign malformada"));
    auto sig = de_base64(ls[1]);
    auto global = de_base64(ls[3]);
    // 74 is tag (2) + id (8) + signature (64); the global one has no tag or id.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return std::unexpected(std::string("assinatura do minisign malformada"));
    Assinatura a;
    std::string_view alg = std::string_view(*sig).substr(0, 2);
    if (alg == "ED")
        a.com_hash = true;
    else if (alg == "Ed")
        a.com_hash = false;
    else
        return std::unexpected(std::string("assinatura do minisign de algoritmo desconhecido"));
    copiar(a.id, std::string_view(*sig).substr(2, 8));
    copiar(a.dos_dados, std::string_view(*sig).substr(10, 64));
    a.comentario_confiavel = std::string(ls[2].substr(prefixo_confiavel.size()));
    copiar(a.global, *global);
    return a;
}

std::expected<void, std::string> conferir(const ChavePublica& c, const Assinatura& a, std::string_view dados) {
    iniciar_sodium();
    // Comparing ids first gives a clearer reason than a failed signature; the cryptographic checks
    // below still decide.
    if (a.id != c.id)
        return std::unexpected("assinada com outra chave (" + id_em_texto(a.id) + "), não com a " + id_em_texto(c.id));
    // Holds libsodium's result, where 0 means the signature matches.
    int ok;
    if (a.com_hash) {
        auto h = hash_dos_dados(dados);
        ok = crypto_sign_verify_detached(a.dos_dados.data(), h.data(), h.size(), c.chave.data());
    } else {
        ok = crypto_sign_verify_detached(a.dos_dados.data(), reinterpret_cast<const unsigned char*>(dados.data()),
                                         dados.size(), c.chave.data());
    }
    if (ok != 0) return std::unexpected(std::string("a assinatura não confere com o pacote"));
    // Must be rebuilt byte for byte as assinar joined it.
    std::string global_msg(como_texto(a.dos_dados));
    global_msg += a.comentario_confiavel;
    if (crypto_sign_verify_detached(a.global.data(), reinterpret_cast<const unsigned char*>(global_msg.data()),
                                    global_msg.size(), c.chave.data()) != 0)
        return std::unexpected(std::string("o comentário confiável da assinatura foi mudado"));
    return {};
}

// The first matching field wins, and the name must be followed directly by ':'. In "a:1\tab:2:3",
// "ab" gives "2:3" and "a" gives "1". A field with an empty value looks the same as a missing one.
std::string campo_do_comentario(std::string_view comentario, std::string_view nome) {
    while (true) {
        auto p = comentario.find('\t');
        std::string_view campo = comentario.substr(0, p);
        if (campo.size() > nome.size() && campo.substr(0, nome.size()) == nome && campo[nome.size()] == ':')
            return std::string(campo.substr(nome.size() + 1));
        if (p == std::string_view::npos) return {};
        comentario.remove_prefix(p + 1);
    }
}

}  // namespace uvo::minisign
