/*
 * Keeps credentials by target name, either in a JSON file or in the Secret Service, and sends each
 * read, store and erase to one of the two. The choice is made again on every call, so a file that
 * appears later takes over from the service. Changes to the file run under a lock from the read to
 * the atomic replacement, while plain reads take no lock. Everything on the file side goes through
 * ler_conteudo, which tells missing, unreadable and usable files apart so each operation can react
 * differently.
 */
#include "segredo/cofre.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/estado_lido.hpp"
#include "comum/json.hpp"
#include "comum/pastas.hpp"
#include "comum/texto.hpp"

namespace uvo::segredo {

namespace {

constexpr std::string_view base64_alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// O segredo são bytes: no arquivo vai em Base64, para voltar byte a byte.
std::string base64(std::string_view dados) {
    std::string r;
    std::size_t i = 0;
    // The cast matters: a negative char would sign-extend and fill the upper bits of v with ones.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(dados[k]); };
    // Three bytes make 24 bits, cut into four groups of six from the top: "Man" is 0x4D616E,
    // groups 19, 22, 5 and 46, so "TWFu".
    for (; i + 3 <= dados.size(); i += 3) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        for (int s = 18; s >= 0; s -= 6) r += base64_alfabeto[(v >> s) & 63];
    }
    // One byte left fills two characters, the second padded with zero bits: "M" gives "TQ==".
    if (dados.size() - i == 1) {
        unsigned v = b(i) << 16;
        r += base64_alfabeto[(v >> 18) & 63];
        r += base64_alfabeto[(v >> 12) & 63];
        r += "==";
    } else if (dados.size() - i == 2) {
        // Two bytes left fill three characters: "Ma" gives "TWE=".
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        r += base64_alfabeto[(v >> 18) & 63];
        r += base64_alfabeto[(v >> 12) & 63];
        r += base64_alfabeto[(v >> 6) & 63];
        r += '=';
    }
    return r;
}

std::optional<std::string> de_base64(std::string_view texto) {
    // Empty text passes and decodes to an empty string, which CofreEmArquivo::ler then refuses.
    if (texto.size() % 4 != 0) return std::nullopt;
    std::string r;
    unsigned v = 0;
    int bits = 0;
    std::size_t enchimento = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        char c = texto[i];
        if (c == '=') {
            // '=' is accepted only in the last two positions, and the test below refuses a
            // character after it, as in "TQ=A".
            if (i + 2 < texto.size()) return std::nullopt;
            ++enchimento;
            continue;
        }
        if (enchimento) return std::nullopt;
        auto p = base64_alfabeto.find(c);
        if (p == std::string_view::npos) return std::nullopt;
        // v is never cleared: old bits fall off the top, which is well defined for unsigned, and
        // the 0xFF mask picks the wanted byte. For "TQ==", 19 and 16 make 1232 with 12 bits;
        // shifted right by 4 that is 77, the letter M.
        v = (v << 6) | static_cast<unsigned>(p);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            r += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return r;
}

// Trava entre processos e threads para o ler-mudar-gravar do arquivo.
class Trava {
public:
    explicit Trava(const std::filesystem::path& caminho) {
        fd_ = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            // Waits with no deadline while another holder has the lock. A signal can interrupt the
            // wait, so EINTR tries again.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~Trava() {
        // Closing the descriptor releases the lock; the lock file itself stays on disk.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice and drop the lock early.
    Trava(const Trava&) = delete;
    Trava& operator=(const Trava&) = delete;

private:
    int fd_ = -1;
};

std::string erro_de_gravar(std::string_view detalhe) {
    return "não deu para guardar no Cofre do sistema (" + std::string(detalhe) + ")";
}

// Conteúdo do arquivo: objeto alvo → {segredo (Base64), usuario}. Ausente quando não existe.
struct LidoDoArquivo {
    // Three states: missing (both flags false), unreadable (existe only, with motivo filled) and
    // usable (both true). In the first two conteudo stays an empty object, so guardar can insert
    // into it directly.
    bool existe = false;
    bool legivel = false;
    std::string motivo;  // por que não se lê
    Json conteudo = Json::object();
};

LidoDoArquivo ler_conteudo(const std::filesystem::path& caminho) {
    LidoDoArquivo r;
    auto texto = ler_estado(caminho, kTetoDoCofre);
    if (!texto && texto.error().nao_existe) return r;
    r.existe = true;
    if (!texto) {
        r.motivo = texto.error().texto;
        avisar_estado({caminho_como_texto(caminho), r.motivo, ""});
        return r;
    }
    auto json = ler_json(*texto);
    // Valid JSON such as [] is also refused, because entries are looked up by key.
    if (!json || !json->is_object()) {
        r.motivo = json ? std::string("não é um objeto JSON") : json.error();
        avisar_estado({caminho_como_texto(caminho), r.motivo, ""});
        return r;
    }
    r.legivel = true;
    r.conteudo = std::move(*json);
    return r;
}

std::expected<void, std::string> gravar_conteudo(const std::filesystem::path& caminho, const Json& conteudo) {
    auto r = gravar_atomico(caminho, escrever_bonito(conteudo) + "\n");
    if (!r) return std::unexpected(erro_de_gravar(r.error()));
    return {};
}

std::expected<void, std::string> criar_pasta(const std::filesystem::path& pasta) {
    std::error_code ec;
    // An existing folder keeps its permissions; only one created here is narrowed to its owner.
    if (std::filesystem::is_directory(pasta, ec)) return {};
    std::filesystem::create_directories(pasta, ec);
    if (ec) return std::unexpected(erro_de_gravar(texto_do_erro(ec.value())));
    std::filesystem::permissions(pasta, std::filesystem::perms::owner_all, ec);
    return {};
}

}  // namespace

std::string alvo_do_conector(std::string_view conta) {
    return std::string(prefixo_do_alvo_do_conector) + std::string(conta);
}

TipoDeCofre escolher_cofre(const SondagemDoCofre& s) {
    if (s.arquivo_existe) return TipoDeCofre::arquivo;
    if (s.servico_responde) return TipoDeCofre::servico_de_segredos;
    return TipoDeCofre::arquivo;
}

std::filesystem::path caminho_do_cofre_em_arquivo() { return pasta_de_dados() / "cofre.json"; }

TipoDeCofre cofre_em_uso() {
    SondagemDoCofre s;
    std::error_code ec;
    s.arquivo_existe = std::filesystem::exists(caminho_do_cofre_em_arquivo(), ec);
    // O barramento só é consultado quando o arquivo não decide sozinho.
    if (!s.arquivo_existe) s.servico_responde = servico_de_segredos_responde();
    return escolher_cofre(s);
}

std::optional<CredencialDoCofre> CofreEmArquivo::ler(std::string_view alvo) const {
    auto lido = ler_conteudo(caminho_);
    if (!lido.legivel) return std::nullopt;
    auto it = lido.conteudo.find(std::string(alvo));
    // An entry of the wrong shape reads as absent, and other entries stay reachable. The user name
    // is optional, the secret is not.
    if (it == lido.conteudo.end() || !it->is_object()) return std::nullopt;
    auto s = it->find("segredo");
    if (s == it->end() || !s->is_string()) return std::nullopt;
    auto bytes = de_base64(s->get_ref<const std::string&>());
    // Keeps the promise of CredencialDoCofre: the secret is never empty and is valid UTF-8.
    if (!bytes || bytes->empty() || !utf8_valido(*bytes)) return std::nullopt;
    CredencialDoCofre c;
    if (auto u = it->find("usuario"); u != it->end() && u->is_string()) c.usuario = u->get<std::string>();
    c.segredo = std::move(*bytes);
    return c;
}

std::expected<void, std::string> CofreEmArquivo::guardar(std::string_view alvo, std::string_view usuario,
                                                         std::string_view segredo) const {
    // The folder comes first because the lock file is created inside it.
    if (auto r = criar_pasta(caminho_.parent_path()); !r) return r;
    // The lock sits on a neighbouring file because the atomic write replaces cofre.json itself; a
    // lock on the replaced file would not stop whoever opens the new one.
    std::filesystem::path trava_caminho = caminho_;
    trava_caminho += ".trava";
    Trava trava(trava_caminho);
    // Read only once the lock is requested, so an entry another writer stored during the wait is
    // included instead of being overwritten.
    auto lido = ler_conteudo(caminho_);
    if (lido.existe && !lido.legivel) {
        // Arquivo ilegível: fica guardado ao lado em vez de ser perdido na regravação.
        std::filesystem::path aparte = caminho_;
        aparte += ".ilegivel";
        auto lado = por_de_lado(caminho_, aparte);
        // If the unreadable file can't be moved aside, nothing is written and it stays where it
        // was.
        if (!lado) return std::unexpected(erro_de_gravar(lado.error()));
        // ler_conteudo has already reported the reason; this second notice adds where the file
        // went.
        avisar_estado({caminho_como_texto(caminho_), lido.motivo, caminho_como_texto(*lado)});
    }
    // O nome de usuário vira texto JSON: bytes inválidos viram U+FFFD.
    lido.conteudo[std::string(alvo)] = Json{{"segredo", base64(segredo)}, {"usuario", utf8_com_perdas(usuario)}};
    // The whole object is written back, so the other entries survive. After a missing or set-aside
    // file it holds just this one.
    return gravar_conteudo(caminho_, lido.conteudo);
}

void CofreEmArquivo::apagar(std::string_view alvo) const {
    std::filesystem::path trava_caminho = caminho_;
    trava_caminho += ".trava";
    std::error_code ec;
    // Checked before locking, so erasing from a vault that doesn't exist leaves no lock file
    // behind.
    if (!std::filesystem::exists(caminho_, ec)) return;
    Trava trava(trava_caminho);
    auto lido = ler_conteudo(caminho_);
    if (!lido.legivel) return;
    // erase returns how many keys it removed; with zero there is no reason to rewrite the file.
    if (lido.conteudo.erase(std::string(alvo)) == 0) return;
    (void)gravar_conteudo(caminho_, lido.conteudo);
}

std::optional<CredencialDoCofre> ler_do_cofre(std::string_view alvo) {
    if (cofre_em_uso() == TipoDeCofre::servico_de_segredos) return servico_de_segredos::ler(alvo);
    return CofreEmArquivo(caminho_do_cofre_em_arquivo()).ler(alvo);
}

std::expected<void, std::string> guardar_no_cofre(std::string_view alvo, std::string_view usuario,
                                                  std::string_view segredo) {
    if (cofre_em_uso() == TipoDeCofre::servico_de_segredos)
        return servico_de_segredos::guardar(alvo, usuario, segredo);
    return CofreEmArquivo(caminho_do_cofre_em_arquivo()).guardar(alvo, usuario, segredo);
}

void apagar_do_cofre(std::string_view alvo) {
    if (cofre_em_uso() == TipoDeCofre::servico_de_segredos) return servico_de_segredos::apagar(alvo);
    CofreEmArquivo(caminho_do_cofre_em_arquivo()).apagar(alvo);
}

std::vector<std::string> tokens_do_vastel(std::span<const std::string> contas) {
    std::vector<std::string> r;
    // Entries that can't be read are skipped, so positions don't match contas: with a login, and a
    // token only for the second of two accounts, the result has two items.
    if (auto login = ler_do_cofre(alvo_do_login)) r.push_back(std::move(login->segredo));
    for (const auto& conta : contas)
        if (auto c = ler_do_cofre(alvo_do_conector(conta))) r.push_back(std::move(c->segredo));
    return r;
}

}  // namespace uvo::segredo
