// uvo-p3-lancamento: prepara uma versão para o atualizador. Gera o par de chaves minisign, monta
// o pacote zip com os programas e assina o pacote escrevendo o manifesto. A chave secreta nunca
// entra no repositório: vem de um arquivo dado na linha de comando.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef UVO_PROGRAMAS_DA_PASTA
// Fallback for a build that defines no list. It must stay a string literal with commas between the
// names: `uso` joins it into the help text at compile time, and `empacotar` cuts it at each comma.
#define UVO_PROGRAMAS_DA_PASTA "uvo-p3,uvo-p3-ferramenta,uvo-p3-guardiao"
#endif

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/json.hpp"
#include "comum/tempo.hpp"
#include "lib/assinatura/assinatura.hpp"
#include "comum/versao.hpp"

namespace fs = std::filesystem;
using namespace uvo;
namespace ms = uvo::minisign;

namespace {

constexpr const char* uso =
    "uso:\n"
    "  uvo-p3-lancamento chaves <chave-secreta> <chave-publica>\n"
    "      gera o par de chaves (a secreta sem senha, 0600; nunca por cima de um arquivo) e mostra a\n"
    "      chave pública na forma que o programa embute\n"
    "  uvo-p3-lancamento empacotar <pacote.zip> <arquivo>...\n"
    "      junta os arquivos (pelo nome, sem pastas) num zip; os programas da pasta do programa\n"
    "      (" UVO_PROGRAMAS_DA_PASTA ") são exigidos\n"
    "  uvo-p3-lancamento assinar --chave <chave-secreta> --versao <versão> --endereco <https://…>\n"
    "                            [--notas <texto>] [--data <texto>] [--plataforma <nome>]\n"
    "                            <pacote> <manifesto.json>\n"
    "      assina o pacote (escreve <pacote>.minisig, com a versão no comentário confiável) e\n"
    "      escreve o manifesto\n";

int falhar(const std::string& texto) {
    std::fprintf(stderr, "uvo-p3-lancamento: %s\n", texto.c_str());
    return 1;
}

// Grava um arquivo novo (nunca por cima), com o modo dado.
std::expected<void, std::string> gravar_novo(const fs::path& caminho, std::string_view dados, mode_t modo) {
    // O_EXCL makes the check for an existing file and its creation one step, so another process
    // can't slip a file in between; a symbolic link at the path fails too. The umask can still
    // take bits away from `modo`, never add them.
    int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, modo);
    if (fd < 0) return std::unexpected(caminho.string() + ": " + ultimo_erro());
    auto r = escrever_tudo(fd, dados);
    // `r` takes the error text here, before `close`, which may change errno.
    if (r && ::fsync(fd) != 0) r = std::unexpected(ultimo_erro());
    ::close(fd);
    if (!r) return std::unexpected(caminho.string() + ": " + r.error());
    return {};
}

// Agora em UTC, como "2026-01-31T12:00:00Z".
std::string agora_em_texto() {
    std::time_t t = static_cast<std::time_t>(agora_ms() / 1000);
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

int chaves(const std::vector<std::string>& a) {
    if (a.size() != 2) return falhar("chaves pede <chave-secreta> <chave-publica>");
    auto [publica, secreta] = ms::gerar_chaves();
    // The secret key goes first: if its path is taken, nothing has been written yet and no public
    // key is left without its pair.
    if (auto r = gravar_novo(a[0], ms::texto_da_chave_secreta(secreta), 0600); !r) return falhar(r.error());
    if (auto r = gravar_novo(a[1], ms::texto_da_chave_publica(publica), 0644); !r) return falhar(r.error());
    std::printf("%s\n", ms::chave_publica_embutida(publica).c_str());
    return 0;
}

int empacotar(const std::vector<std::string>& a) {
    if (a.size() < 2) return falhar("empacotar pede <pacote.zip> e os arquivos");
    // Keyed by the bare file name, so `a/x` and `b/x` collide and are refused, and the zip gets
    // its entries in name order whatever the order of the arguments.
    std::map<std::string, fs::path> arquivos;
    for (std::size_t i = 1; i < a.size(); ++i) {
        fs::path p = a[i];
        std::string nome = p.filename().string();
        if (!arquivos.emplace(nome, p).second) return falhar("nome repetido: " + nome);
    }
    // Os executáveis da pasta do programa (a lista do CMake), separados por vírgula.
    std::string_view exigidos = UVO_PROGRAMAS_DA_PASTA;
    // Takes one name per turn. With "uvo-p3,uvo-p3-ferramenta" the comma is at 6: `exigido` gets
    // the 6 characters before it and 7 are removed. At the last name `find` gives npos, so
    // `substr` takes the rest and the view empties, which ends the loop.
    while (!exigidos.empty()) {
        auto fim = exigidos.find(',');
        std::string exigido(exigidos.substr(0, fim));
        exigidos.remove_prefix(fim == std::string_view::npos ? exigidos.size() : fim + 1);
        if (!arquivos.contains(exigido)) return falhar("falta " + exigido);
    }
    fs::path destino = a[0];
    // Gives a clear message in the common case; ZIP_EXCL below still refuses a file that appears
    // after this check.
    if (fs::exists(destino)) return falhar(destino.string() + ": já existe");
    int erro = 0;
    zip_t* z = zip_open(destino.c_str(), ZIP_CREATE | ZIP_EXCL, &erro);
    if (!z) return falhar(destino.string() + ": não deu para criar o zip");
    for (const auto& [nome, caminho] : arquivos) {
        struct stat st {};
        if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            zip_discard(z);
            return falhar(caminho.string() + ": não é um arquivo");
        }
        // libzip reads the content only in `zip_close`, so the files must stay in place until
        // then, and a read error shows up there.
        zip_source_t* fonte = zip_source_file(z, caminho.c_str(), 0, -1);
        zip_int64_t i = fonte ? zip_file_add(z, nome.c_str(), fonte, ZIP_FL_ENC_UTF_8) : -1;
        if (i < 0) {
            // The archive owns the source only once `zip_file_add` succeeds; after a failure it is
            // still ours to free.
            if (fonte) zip_source_free(fonte);
            std::string e = zip_strerror(z);
            zip_discard(z);
            return falhar(caminho.string() + ": " + e);
        }
        // Unix permissions sit in the high 16 bits of the attributes. A 0755 file gives 0100755,
        // which is 0x81ED, and so 0x81ED0000. Without this an unpacker couldn't tell that the
        // programs are executable. The mask drops setuid, setgid and sticky.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | (st.st_mode & 0777)) << 16);
    }
    // The zip reaches the disk here. When that fails, `z` is still valid and has to be discarded,
    // after its error text is copied.
    if (zip_close(z) != 0) {
        std::string e = zip_strerror(z);
        zip_discard(z);
        return falhar(destino.string() + ": " + e);
    }
    return 0;
}

int assinar(const std::vector<std::string>& a) {
    std::map<std::string, std::string> opcoes;
    std::vector<std::string> soltos;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // An option takes the next argument whatever it is, even one that starts with `--`; given
        // twice, the last value wins. Options and loose arguments may be mixed in any order.
        if (a[i].starts_with("--")) {
            if (i + 1 >= a.size()) return falhar(a[i] + " pede um valor");
            opcoes[a[i].substr(2)] = a[i + 1];
            ++i;
        } else {
            soltos.push_back(a[i]);
        }
    }
    for (const auto& [k, v] : opcoes)
        if (k != "chave" && k != "versao" && k != "endereco" && k != "notas" && k != "data" && k != "plataforma")
            return falhar("opção desconhecida: --" + k);
    if (soltos.size() != 2 || !opcoes.contains("chave") || !opcoes.contains("versao") || !opcoes.contains("endereco"))
        return falhar("assinar pede --chave, --versao, --endereco, o pacote e o manifesto");
    const std::string& versao = opcoes["versao"];
    if (!ler_versao(versao)) return falhar("versão inválida: " + versao);
    if (!opcoes["endereco"].starts_with("https://")) return falhar("o endereço do pacote precisa ser https");
    auto texto_da_chave = ler_arquivo(opcoes["chave"]);
    if (!texto_da_chave) return falhar(opcoes["chave"] + ": " + texto_da_chave.error());
    auto chave = ms::ler_chave_secreta(*texto_da_chave);
    if (!chave) return falhar(chave.error());
    fs::path pacote = soltos[0];
    auto bytes = ler_arquivo(pacote);
    if (!bytes) return falhar(pacote.string() + ": " + bytes.error());
    std::string nome = pacote.filename().string();
    // The name goes into a one-line comment whose fields are split by tabs: a tab in it could pass
    // for another field, such as `versao`, and a line break would end the comment early.
    for (char c : nome)
        if (c == '\t' || c == '\n' || c == '\r') return falhar("nome de pacote com tab ou quebra de linha");
    std::string comentario = "timestamp:" + std::to_string(agora_ms() / 1000) + "\tfile:" + nome + "\tversao:" + versao;
    std::string minisig = ms::assinar(*chave, *bytes, comentario);
    fs::path arquivo_sig = pacote;
    arquivo_sig += ".minisig";
    if (auto r = gravar_atomico(arquivo_sig, minisig); !r) return falhar(arquivo_sig.string() + ": " + r.error());

    JsonOrdenado m = JsonOrdenado::object();
    m["versao"] = versao;
    m["notas"] = opcoes.contains("notas") ? opcoes["notas"] : std::string();
    m["data"] = opcoes.contains("data") ? opcoes["data"] : agora_em_texto();
    JsonOrdenado entrada = JsonOrdenado::object();
    entrada["endereco"] = opcoes["endereco"];
    entrada["assinatura"] = ms::para_base64(minisig);
    JsonOrdenado plataformas = JsonOrdenado::object();
    plataformas[opcoes.contains("plataforma") ? opcoes["plataforma"] : std::string("linux-x86_64")] = entrada;
    m["plataformas"] = plataformas;
    // Comes last, so a new manifest appears only after the signature file has been written.
    if (auto r = gravar_atomico(soltos[1], escrever_bonito(m) + "\n"); !r) return falhar(soltos[1] + ": " + r.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(uso, stderr);
        return 2;
    }
    std::string comando = argv[1];
    // With no further arguments `argv + 2` equals `argv + argc` and the vector is empty; the check
    // on `argc` above is what keeps this range valid.
    std::vector<std::string> args(argv + 2, argv + argc);
    if (comando == "chaves") return chaves(args);
    if (comando == "empacotar") return empacotar(args);
    if (comando == "assinar") return assinar(args);
    std::fputs(uso, stderr);
    return 2;
}
