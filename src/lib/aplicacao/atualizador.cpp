/*
 * Finds, downloads and installs a newer release of the program. A JSON manifest fetched over HTTPS
 * yields a release description, its package is streamed into a temporary file, and the signature
 * is checked on the mapped bytes before the zip is opened. The package is unpacked beside the
 * installation and files are then exchanged one by one, with a list of finished steps kept so that
 * a failure can be rolled back. The command functions at the end drive this sequence, and also
 * store the open sessions, set the closing mark and send progress events. Their order matters: the
 * folder check precedes the download, and sessions reach the disk before anything ends them.
 */
#include "lib/aplicacao/atualizador.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "lib/aplicacao/argumentos.hpp"
#include "lib/assinatura/assinatura.hpp"
#include "lib/aplicacao/comandos_retomar.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "plataforma/arquivo_temporario.hpp"
#include "plataforma/instalacao.hpp"
#include "plataforma/libcurl_sob_demanda.hpp"
#include "plataforma/processo.hpp"

namespace uvo::aplicacao {

namespace fs = std::filesystem;

namespace {

// A chave pública de quem publica as versões (uvo-p3-lancamento chaves).
constexpr std::string_view chave_publica_padrao =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMThGQTEwMjEzRDA4RjFCRApSV1M5OFFnOUlSRDZHSE5jQVh5Rlg1UG9tdWJydU9iM1UxeFJhbkhhU2VYVURFQ3g5SzkxMzhDcQo=";

// The parts are views into the caller's text, so that text must outlive them. Empty parts are
// kept: "a//b" gives "a", "" and "b", and an empty input gives one empty part, which
// nome_de_entrada_valido relies on to refuse such names.
std::vector<std::string_view> partes(std::string_view t, char sep) {
    std::vector<std::string_view> r;
    while (true) {
        auto p = t.find(sep);
        r.push_back(t.substr(0, p));
        if (p == std::string_view::npos) return r;
        t.remove_prefix(p + 1);
    }
}

// ---- HTTPS ----

struct Recebimento {
    // The write callback is a plain function that gets a single pointer, so everything it needs
    // from buscar travels in this struct, the library's function table included.
    const plataforma::Libcurl* libcurl = nullptr;
    CURL* curl = nullptr;
    std::string corpo;
    // Com destino, o corpo vai para o arquivo conforme chega, não para a memória.
    plataforma::ArquivoTemporario* destino = nullptr;
    // The callback can tell libcurl no more than "stop", so the reason for a failed write waits
    // here until buscar builds the message.
    std::string erro_do_destino;
    std::uint64_t recebidos = 0;
    std::uint64_t limite = 0;
    const Atualizador::AoPedaco* ao_pedaco = nullptr;
    // 0 means not read yet; the callback fills it on the first chunk, and buscar fills it when no
    // chunk came.
    long status = 0;
    bool grande_demais = false;
};

// Called by libcurl for each piece of the body. Returning fewer bytes than were offered makes
// libcurl abort the transfer, so each "return 0" below is a deliberate stop whose cause buscar
// works out afterwards from the fields of Recebimento. The unnamed parameter is the item size,
// which libcurl fixes at 1, so n is the byte count.
std::size_t ao_receber(char* dados, std::size_t, std::size_t n, void* p) {
    auto* r = static_cast<Recebimento*>(p);
    if (r->status == 0) r->libcurl->easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &r->status);
    if (r->status != 200) return 0;  // resposta de erro: o corpo não interessa
    // Tested before the chunk is stored, so what is kept never passes the limit: with a limit of
    // 100 and 90 received, a chunk of 20 is refused whole. This also covers a response that
    // announced no length.
    if (r->recebidos + n > r->limite) {
        r->grande_demais = true;
        return 0;
    }
    if (r->destino) {
        if (auto e = r->destino->escrever(std::string_view(dados, n)); !e) {
            r->erro_do_destino = e.error();
            return 0;
        }
    } else {
        r->corpo.append(dados, n);
    }
    // Counted after the write succeeded, so a chunk that could not be saved is neither counted nor
    // reported as progress.
    r->recebidos += n;
    if (r->ao_pedaco && *r->ao_pedaco && n > 0) {
        // libcurl leaves -1 here when the server gave no length; the callback then receives an
        // empty total rather than a false number.
        curl_off_t total = -1;
        r->libcurl->easy_getinfo(r->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        std::optional<std::uint64_t> t;
        if (total >= 0) t = static_cast<std::uint64_t>(total);
        (*r->ao_pedaco)(n, t);
    }
    return n;
}

bool eh_https(std::string_view url) {
    if (url.size() < 8) return false;
    std::string inicio(url.substr(0, 8));
    std::transform(inicio.begin(), inicio.end(), inicio.begin(), [](unsigned char c) { return std::tolower(c); });
    return inicio == "https://";
}

// GET de `url`: o corpo de um 200, ou o motivo da falha. A página já diz o que não deu ("Não deu
// para procurar versão nova: …"): o texto daqui é só o porquê, depois de `contexto` (o passo,
// quando ele não é óbvio para quem lê).
std::expected<std::string, std::string> buscar(const ConfigDoAtualizador& config, const std::string& url,
                                               std::uint64_t limite, std::string_view contexto,
                                               const Atualizador::AoPedaco* ao_pedaco,
                                               plataforma::ArquivoTemporario* destino = nullptr) {
    // Refused before libcurl is even loaded, and without the context prefix, since the message
    // already says what is wrong.
    if (!eh_https(url)) return std::unexpected("o endereço da atualização não é https: " + url);
    auto falha = [&](const std::string& motivo) { return std::unexpected(std::string(contexto) + motivo); };
    const auto& carregada = plataforma::libcurl();
    if (!carregada) return falha(carregada.error());
    const plataforma::Libcurl& curl = *carregada;
    // The handle is released on each return path below by this owner, using the cleanup function
    // from the loaded library.
    std::unique_ptr<CURL, void (*)(CURL*)> dono(curl.easy_init(), curl.easy_cleanup);
    if (!dono) return falha("sem memória para o libcurl");
    Recebimento r;
    r.libcurl = &curl;
    r.curl = dono.get();
    r.limite = limite;
    r.ao_pedaco = ao_pedaco;
    r.destino = destino;
    char detalhe[CURL_ERROR_SIZE] = {};
    const std::string agente = "uvo-p3/" + config.versao_atual;
    CURL* c = dono.get();
    curl.easy_setopt(c, CURLOPT_URL, url.c_str());
    curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are not followed: a 302 arrives as an ordinary status other than 200 and ends as
    // an error naming that number. The addresses in the configuration and the manifest must
    // therefore be final ones.
    curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(c, CURLOPT_USERAGENT, agente.c_str());
    curl.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.prazo_de_conexao.count()));
    // Together with the next option this gives up when less than 1 byte per second arrives for the
    // whole configured time. No total time limit is set, so a slow download that keeps moving is
    // allowed to finish. The count is passed on as it is, so that setting must be in seconds,
    // while the connection one above must be in milliseconds.
    curl.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.parado_no_maximo.count()));
    // Lets libcurl refuse at once a response whose announced size is over the limit; the check in
    // ao_receber counts the bytes that really arrive.
    curl.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limite));
    curl.easy_setopt(c, CURLOPT_ERRORBUFFER, detalhe);
    curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, ao_receber);
    curl.easy_setopt(c, CURLOPT_WRITEDATA, &r);
    if (!config.autoridades.empty()) curl.easy_setopt(c, CURLOPT_CAINFO, config.autoridades.c_str());
    CURLcode res = curl.easy_perform(c);
    // A response without a body never reaches the callback, so the status is still 0 and has to be
    // read here; otherwise an empty 404 would pass the status test below.
    if (r.status == 0) curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // The specific causes are tested before the general one. When the callback stops the transfer,
    // libcurl reports a mere write error, which would hide that the response was too large, had a
    // bad status or could not be saved.
    if (r.grande_demais || res == CURLE_FILESIZE_EXCEEDED)
        return falha("a resposta passa de " + std::to_string(limite) + " bytes");
    if (r.status != 0 && r.status != 200)
        return falha("o servidor respondeu " + std::to_string(r.status));
    if (!r.erro_do_destino.empty()) return falha("o pacote não pôde ser gravado: " + r.erro_do_destino);
    if (res != CURLE_OK) {
        // The buffer holds the detailed text when libcurl wrote one; if its first character is
        // still zero, the general text for the code is used.
        std::string motivo = motivo_em_portugues(detalhe[0] ? detalhe : curl.easy_strerror(res));
        return falha(motivo);
    }
    // When a destination file was given the body is in that file and this string is empty, so
    // baixar looks at success alone.
    return std::move(r.corpo);
}

// ---- Manifesto ----

std::expected<std::optional<std::string>, std::string> texto_opcional(const Json& o, std::string_view nome) {
    auto it = o.find(nome);
    if (it == o.end()) return std::optional<std::string>();
    return ler_texto_opcional(*it);
}

// Unlike texto_opcional, an absent key is an error here, with the field named in the message.
std::expected<std::string, std::string> texto_obrigatorio(const Json& o, std::string_view nome) {
    auto it = o.find(nome);
    if (it == o.end()) return std::unexpected("missing field `" + std::string(nome) + "`");
    return ler_texto(*it);
}

// There are three outcomes: an error, an empty optional when the manifest offers nothing newer,
// and a filled Lancamento. Callers must test both levels before using the value.
std::expected<std::optional<Lancamento>, std::string> ler_manifesto(const ConfigDoAtualizador& config,
                                                                    const Versao& atual, std::string_view texto) {
    auto invalido = [](const std::string& e) { return std::unexpected("o manifesto da atualização é inválido: " + e); };
    auto v = ler_json(texto);
    if (!v) return invalido(v.error());
    if (!v->is_object()) return invalido(erro_tipo(*v, "um objeto"));
    auto versao = texto_obrigatorio(*v, "versao");
    if (!versao) return invalido(versao.error());
    auto nova = ler_versao(*versao);
    if (!nova) return invalido("versão inválida: " + *versao);
    Lancamento l;
    l.versao = *versao;
    l.atual = config.versao_atual;
    auto notas = texto_opcional(*v, "notas");
    if (!notas) return invalido(notas.error());
    l.notas = *notas;
    auto data = texto_opcional(*v, "data");
    if (!data) return invalido(data.error());
    l.data = *data;
    auto plataformas = v->find("plataformas");
    if (plataformas == v->end()) return invalido("missing field `plataformas`");
    if (!plataformas->is_object()) return invalido(erro_tipo(*plataformas, "um objeto"));
    // Equal or older versions end here, so procurar never offers a downgrade. The test comes
    // before the platform lookup on purpose of order: running 1.2.0 with a manifest for 1.2.0
    // gives "nothing new" even if this platform has no entry, while 1.3.0 without an entry is an
    // error.
    if (comparar_versoes(*nova, atual) <= 0) return std::optional<Lancamento>();
    auto desta = plataformas->find(config.plataforma);
    if (desta == plataformas->end())
        return std::unexpected("a versão " + l.versao + " não tem pacote para " + config.plataforma);
    if (!desta->is_object()) return invalido(erro_tipo(*desta, "um objeto"));
    auto endereco = texto_obrigatorio(*desta, "endereco");
    if (!endereco) return invalido(endereco.error());
    auto assinatura = texto_obrigatorio(*desta, "assinatura");
    if (!assinatura) return invalido(assinatura.error());
    // The manifest carries the signature text wrapped in base64. It is unwrapped once, here, and
    // instalar hands the result straight to ler_assinatura.
    auto sig = minisign::de_base64(*assinatura);
    if (!sig) return invalido("a assinatura não está em base64");
    l.endereco = *endereco;
    l.assinatura = std::move(*sig);
    return std::optional<Lancamento>(std::move(l));
}

// ---- Pacote ----

#ifndef UVO_PROGRAMAS_DA_PASTA
#define UVO_PROGRAMAS_DA_PASTA "uvo-p3,uvo-p3-ferramenta,uvo-p3-guardiao"
#endif
#ifndef UVO_PROGRAMAS_ESSENCIAIS
#define UVO_PROGRAMAS_ESSENCIAIS "uvo-p3,uvo-p3-ferramenta"
#endif

using Nomes = std::set<std::string, std::less<>>;

// Names are taken exactly as written between commas, with no trimming, so a space in the build
// definition would become part of the name and match no file.
Nomes nomes_da_lista(std::string_view lista) {
    Nomes r;
    for (auto p : partes(lista, ',')) r.emplace(p);
    return r;
}

// Os executáveis da pasta do programa (a lista do CMake): saem executáveis do pacote, e o que o
// pacote não traz sai da pasta na troca (não fica o de outra versão ao lado do programa novo).
const Nomes programas = nomes_da_lista(UVO_PROGRAMAS_DA_PASTA);
// Os que todo pacote traz: o programa e a ferramenta.
const Nomes essenciais = nomes_da_lista(UVO_PROGRAMAS_ESSENCIAIS);

// O nome do pacote Debian desta arquitetura, como o cpack o escreve.
std::string arquitetura_debian(std::string_view plataforma) {
    if (plataforma == "linux-x86_64") return "amd64";
    if (plataforma == "linux-aarch64") return "arm64";
    if (plataforma == "linux-i686") return "i386";
    if (plataforma == "linux-armv7") return "armhf";
    // An unknown platform still gets a usable hint, since this text is used just in the suggested
    // apt command, where the shell expands the star.
    return "*";
}

// Caminho relativo seguro dentro do pacote: partes de letras, dígitos e ". _ + -", sem começar com
// ponto, no máximo quatro níveis.
bool nome_de_entrada_valido(std::string_view nome) {
    // Splitting on the slash is what catches paths that leave the destination: "/etc/x" has an
    // empty first part, "../x" has a part beginning with a dot, and "a/b/c/d/e" has five levels.
    // "bin/uvo-p3" passes.
    auto ps = partes(nome, '/');
    if (ps.size() > 4) return false;
    for (auto p : ps) {
        if (p.empty() || p[0] == '.' || p.size() > 255) return false;
        for (char c : p)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
                  c == '+' || c == '-'))
                return false;
    }
    return true;
}

// Discarding closes the archive without trying to write anything back, which suits one opened for
// reading.
struct FecharZip {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FecharArquivoZip {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Desempacota em `destino` (que já existe, vazia); devolve os arquivos na ordem do pacote.
std::expected<std::vector<std::string>, std::string> desempacotar(std::string_view pacote, const fs::path& destino,
                                                                  std::uint64_t maximo) {
    auto invalido = [](const std::string& e) { return std::unexpected("o pacote da atualização é inválido: " + e); };
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 tells libzip not to free the buffer: the bytes stay with the caller and must remain
    // valid until the archive is closed at the end of this function.
    zip_source_t* fonte = zip_source_buffer_create(pacote.data(), pacote.size(), 0, &ze);
    if (!fonte) {
        std::string e = motivo_em_portugues(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return invalido(e);
    }
    zip_t* z = zip_open_from_source(fonte, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!z) {
        // The source belongs to the archive once opening succeeds, so it is freed by hand on this
        // failure path and nowhere else.
        zip_source_free(fonte);
        std::string e = motivo_em_portugues(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return invalido(e);
    }
    zip_error_fini(&ze);
    std::unique_ptr<zip_t, FecharZip> zip(z);
    std::vector<std::string> arquivos;
    std::uint64_t total = 0;
    zip_int64_t n = zip_get_num_entries(z, 0);
    if (n > 10000) return invalido("entradas demais: " + std::to_string(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return invalido("entrada ilegível");
        std::string nome = st.name;
        // A trailing slash marks a folder entry. It is removed before the name check, because the
        // empty part after it would make each folder be refused.
        bool pasta = !nome.empty() && nome.back() == '/';
        if (pasta) nome.pop_back();
        if (!nome_de_entrada_valido(nome)) return invalido("nome de entrada recusado: " + std::string(st.name));
        zip_uint8_t sistema = 0;
        zip_uint32_t atributos = 0;
        zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &sistema, &atributos);
        // On Unix the file mode sits in the upper 16 bits: 0x81ED0000 shifted gives 0x81ED, octal
        // 0100755, a regular file with mode 0755. For other systems those bits mean something
        // else, so the mode is taken as 0, unknown.
        mode_t modo_unix = sistema == ZIP_OPSYS_UNIX ? static_cast<mode_t>(atributos >> 16) : 0;
        // A link unpacked first could make a later entry be written through it to a place outside
        // the destination.
        if (modo_unix && S_ISLNK(modo_unix)) return invalido("o pacote tem um link: " + nome);
        fs::path alvo = destino / nome;
        if (pasta) {
            if (auto r = criar_pastas(alvo, 0755); !r) return std::unexpected(r.error());
            continue;
        }
        // A zip may list "a/b" without an entry for "a", so the parent is created for each file.
        if (auto r = criar_pastas(alvo.parent_path(), 0755); !r) return std::unexpected(r.error());
        std::unique_ptr<zip_file_t, FecharArquivoZip> f(zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0));
        if (!f) return invalido("entrada ilegível: " + motivo_em_portugues(zip_strerror(z)));
        // The known programs become executable even when the archive carries no Unix mode; for
        // other files any execute bit is enough.
        bool executavel = programas.contains(nome) || (modo_unix & 0111);
        // O_EXCL makes a second entry with the same name fail instead of overwriting the first,
        // which is how the repeated entry just below is detected.
        int fd = ::open(alvo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, executavel ? 0755 : 0644);
        if (fd < 0) {
            if (errno == EEXIST) return invalido("entrada repetida: " + nome);
            return std::unexpected(ultimo_erro());
        }
        plataforma::Descritor dono(fd);
        char buf[65536];
        for (;;) {
            zip_int64_t lidos = zip_fread(f.get(), buf, sizeof buf);
            if (lidos < 0) return invalido(nome + ": " + motivo_em_portugues(zip_file_strerror(f.get())));
            if (lidos == 0) break;
            // The sum runs over all entries and counts bytes actually decompressed, not sizes
            // declared in the archive. It is tested before writing, so a small package that
            // expands enormously stops at the limit.
            total += static_cast<std::uint64_t>(lidos);
            if (total > maximo) return invalido("desempacotado passa de " + std::to_string(maximo) + " bytes");
            if (auto r = escrever_tudo(fd, std::string_view(buf, static_cast<std::size_t>(lidos))); !r)
                return std::unexpected(r.error());
        }
        // The mode given to open is reduced by the umask, so 0755 under a umask of 077 would
        // become 0700; fchmod sets it exactly. fsync puts the contents on disk before the file
        // takes the place of an installed one.
        if (::fchmod(fd, executavel ? 0755 : 0644) != 0 || ::fsync(fd) != 0) return std::unexpected(ultimo_erro());
        arquivos.push_back(nome);
    }
    // Full relative names are compared, so an essential program packed inside a subfolder counts
    // as missing.
    for (const auto& p : essenciais)
        if (std::find(arquivos.begin(), arquivos.end(), p) == arquivos.end()) return invalido("falta " + p);
    return arquivos;
}

// One finished step of the exchange. Both paths have the same relative name, one under the
// installation and one under the preparation folder, and the kind tells desfazer which move
// reverses it.
struct Troca {
    enum Como {
        trocado,   // os dois trocaram de lugar
        movido,    // o novo só foi movido para a pasta
        retirado,  // o velho, que o pacote não traz, saiu da pasta para o preparo
    };
    fs::path instalado;
    fs::path preparado;
    Como como;
};

// Walks the steps backwards so that the last change is undone first. Results are ignored: a step
// that cannot be reversed does not stop the others from being tried.
void desfazer(const std::vector<Troca>& feitas) {
    for (auto it = feitas.rbegin(); it != feitas.rend(); ++it) {
        switch (it->como) {
            // Exchanging is its own inverse, so the same call puts the old file back and returns
            // the new one to the preparation folder.
            case Troca::trocado: (void)plataforma::trocar_caminhos(it->instalado, it->preparado); break;
            case Troca::movido: (void)::rename(it->instalado.c_str(), it->preparado.c_str()); break;
            case Troca::retirado: (void)::rename(it->preparado.c_str(), it->instalado.c_str()); break;
        }
    }
}

}  // namespace

// Chosen at compile time from the target architecture, not from the running kernel: a 32-bit build
// on a 64-bit system still answers for 32 bits. Apart from the last, these are the names
// arquitetura_debian knows.
std::string plataforma_deste_sistema() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-desconhecida";
#endif
}

// Sets the public key alone; the other fields keep the initial values of their own type.
ConfigDoAtualizador config_padrao_do_atualizador() {
    ConfigDoAtualizador c;
    c.chave_publica = std::string(chave_publica_padrao);
    return c;
}

// ---- Atualizador ----

std::expected<Atualizador, std::string> Atualizador::criar(ConfigDoAtualizador config, Gancho antes_de_instalar) {
    // Everything that can be judged without the network is refused here, which is what later lets
    // procurar use the parsed current version without testing it again.
    auto invalida = [](const std::string& e) { return std::unexpected("a configuração da atualização é inválida: " + e); };
    if (!minisign::ler_chave_publica_embutida(config.chave_publica)) return invalida("chave pública");
    if (!ler_versao(config.versao_atual)) return invalida("versão atual " + config.versao_atual);
    if (!eh_https(config.manifesto)) return invalida("o manifesto precisa de https: " + config.manifesto);
    Atualizador a;
    a.config_ = std::move(config);
    a.gancho_ = std::move(antes_de_instalar);
    return a;
}

std::expected<std::optional<Lancamento>, std::string> Atualizador::procurar() const {
    auto texto = buscar(config_, config_.manifesto, config_.maximo_do_manifesto, "", nullptr);
    if (!texto) return std::unexpected(texto.error());
    // The dereference depends on criar having already parsed this same string with success.
    return ler_manifesto(config_, *ler_versao(config_.versao_atual), *texto);
}

std::expected<PacoteBaixado, std::string> Atualizador::baixar(const Lancamento& l, const AoPedaco& ao_pedaco) const {
    // O pacote vai para um arquivo sem nome ao lado da instalação (onde o preparo também fica), não
    // para a memória: um servidor que não diz o tamanho não faz o programa guardar centenas de MiB.
    auto pasta = pasta_da_instalacao();
    // The folder must be known first, because the temporary file is created in its parent.
    if (!pasta) return std::unexpected(pasta.error());
    auto arquivo = plataforma::ArquivoTemporario::criar(pasta->parent_path());
    if (!arquivo) return std::unexpected("o download falhou: o pacote não pôde ser gravado: " + arquivo.error());
    auto r = buscar(config_, l.endereco, config_.maximo_do_pacote, "o download falhou: ", &ao_pedaco, &*arquivo);
    if (!r) return std::unexpected(r.error());
    // Tamanho e assinatura são conferidos no arquivo, pelo mapa.
    if (arquivo->tamanho() > config_.maximo_do_pacote)
        return std::unexpected("o download falhou: a resposta passa de " + std::to_string(config_.maximo_do_pacote) +
                               " bytes");
    // No signature is checked at this point; instalar does that over these mapped bytes, so the
    // result must not be used as a verified package.
    auto mapa = arquivo->mapear();
    if (!mapa) return std::unexpected("o download falhou: o pacote gravado não pôde ser lido: " + mapa.error());
    PacoteBaixado p;
    // The file and its map leave together in one object, which the caller keeps alive while it
    // reads the bytes.
    p.arquivo = std::make_unique<plataforma::ArquivoTemporario>(std::move(*arquivo));
    p.mapa = std::move(*mapa);
    return p;
}

std::expected<fs::path, std::string> Atualizador::pasta_da_instalacao() const {
    fs::path instalacao = config_.instalacao;
    if (instalacao.empty()) {
        auto programa = plataforma::caminho_do_programa();
        if (!programa) return std::unexpected("a pasta do programa não foi achada: " + programa.error());
        instalacao = programa->parent_path();
    }
    // The configured path may end in a slash: "/opt/uvo/" keeps it after normalising and has an
    // empty file name, so the next line steps up to "/opt/uvo". Without this, parent_path would
    // return the installation itself and the preparation folder would land inside it.
    instalacao = instalacao.lexically_normal();
    if (instalacao.filename().empty()) instalacao = instalacao.parent_path();
    return instalacao;
}

// The version is used just for the wording of the messages. The package manager's marker is tested
// before permissions, so a system copy gets that explanation even when the user could write there.
std::expected<void, std::string> Atualizador::conferir_pasta(std::string_view versao) const {
    auto pasta = pasta_da_instalacao();
    if (!pasta) return std::unexpected(pasta.error());
    const std::string deb = "sudo apt install ./uvo-p3_" + std::string(versao) + "_" +
                            arquitetura_debian(config_.plataforma) + ".deb";
    std::error_code ec;
    if (fs::exists(*pasta / marca_de_pacote_do_sistema, ec))
        return std::unexpected("esta cópia do UVO veio de um pacote do sistema (" + pasta->string() +
                               ") e quem a atualiza é o gerenciador de pacotes: instale a versão " +
                               std::string(versao) + " por ele (" + deb + ")");
    // A troca renomeia dentro da pasta e cria o preparo ao lado dela.
    for (const fs::path& p : {*pasta, pasta->parent_path()}) {
        // Both folders are needed: entries are renamed inside the installation, and the
        // preparation folder is created and removed in its parent.
        if (auto r = plataforma::pode_alterar(p); !r)
            return std::unexpected("este usuário não pode alterar " + p.string() + " (" + r.error() +
                                   "), onde o UVO está instalado: atualize pelo gerenciador de pacotes (" + deb +
                                   ") ou com quem instalou o UVO nessa pasta");
    }
    return {};
}

std::expected<void, std::string> Atualizador::instalar(const Lancamento& l, std::string_view pacote) const {
    // 0. Uma pasta que este usuário não troca (a de um pacote do sistema) nem começa.
    if (auto r = conferir_pasta(l.versao); !r) return r;
    // 1. A assinatura, antes de abrir qualquer coisa do pacote.
    auto chave = minisign::ler_chave_publica_embutida(config_.chave_publica);
    if (!chave) return std::unexpected("a configuração da atualização é inválida: chave pública");
    // Expects the text already unwrapped by ler_manifesto, not the base64 form from the manifest.
    auto assinatura = minisign::ler_assinatura(l.assinatura);
    if (!assinatura) return std::unexpected("a assinatura da atualização é inválida: " + assinatura.error());
    if (auto r = minisign::conferir(*chave, *assinatura, pacote); !r)
        return std::unexpected("a assinatura da atualização não confere: " + r.error());
    if (config_.exigir_versao_assinada) {
        // Ties the package to the version announced by the manifest. A correctly signed 1.0.0
        // package offered as 2.0.0 passes the signature check but stops here, because the signed
        // comment still says 1.0.0.
        std::string assinada = minisign::campo_do_comentario(assinatura->comentario_confiavel, "versao");
        if (assinada.empty())
            return std::unexpected("a assinatura da atualização não diz a versão: recusada");
        if (assinada != l.versao)
            return std::unexpected("a assinatura da atualização é da versão " + assinada + ", não da " + l.versao);
    }

    // 2. Desempacota numa pasta ao lado da instalação.
    auto pasta = pasta_da_instalacao();
    if (!pasta) return std::unexpected(pasta.error());
    const fs::path& instalacao = *pasta;
    // For "/opt/uvo" this is "/opt/.uvo.atualizacao". Being a sibling keeps it on the same file
    // system in the usual case, which rename requires.
    fs::path preparo = instalacao.parent_path() / ("." + instalacao.filename().string() + ".atualizacao");
    std::error_code ec;
    fs::remove_all(preparo, ec);  // sobra de uma instalação anterior (guarda a versão velha)
    if (ec) return std::unexpected("a pasta de preparo ao lado da instalação falhou: " + texto_do_erro(ec.value()));
    if (auto r = criar_pastas(preparo, 0755); !r)
        return std::unexpected("a pasta de preparo ao lado da instalação falhou: " + r.error());
    auto arquivos = desempacotar(pacote, preparo, config_.maximo_desempacotado);
    // Up to here the installation has not been touched and the hook has not run, so a bad package
    // costs no more than the preparation folder.
    if (!arquivos) {
        fs::remove_all(preparo, ec);
        return std::unexpected(arquivos.error());
    }

    // 3. O gancho: encerrando marcado, abas encerradas.
    if (gancho_) gancho_();

    // 4. Troca arquivo por arquivo; o programa principal por último. A versão velha fica no preparo.
    std::vector<Troca> feitas;
    // The order is essential: the old files are inside the preparation folder, so they must go
    // back before that folder is deleted.
    auto troca_falhou = [&](const std::string& erro) {
        desfazer(feitas);
        fs::remove_all(preparo, ec);
        return std::unexpected("a troca dos arquivos falhou: " + erro);
    };
    // Primeiro, o programa da pasta que o pacote não traz (o guardião de uma versão que saiu sem
    // ele) vai para o preparo com a versão velha: a de outra versão não fica ao lado da nova.
    for (const auto& p : programas) {
        if (std::find(arquivos->begin(), arquivos->end(), p) != arquivos->end()) continue;
        Troca t{instalacao / p, preparo / p, Troca::retirado};
        // Examines the entry itself rather than what it points to, so a broken link counts as
        // present and is moved away too. A program that was never installed needs no step.
        if (fs::symlink_status(t.instalado, ec).type() == fs::file_type::not_found) continue;
        // The target name is free because the package does not bring this program.
        if (::rename(t.instalado.c_str(), t.preparado.c_str()) != 0) return troca_falhou(ultimo_erro());
        feitas.push_back(t);
    }
    // Moves "uvo-p3" to the end and keeps the rest in order: uvo-p3, uvo-p3-ferramenta, x becomes
    // uvo-p3-ferramenta, x, uvo-p3. Until that last step the main program is still the old one.
    std::stable_partition(arquivos->begin(), arquivos->end(), [](const std::string& a) { return a != "uvo-p3"; });
    for (const auto& a : *arquivos) {
        Troca t{instalacao / a, preparo / a, Troca::movido};
        std::expected<void, std::string> r;
        if (auto pai = t.instalado.parent_path(); !fs::is_directory(pai, ec)) r = criar_pastas(pai, 0755);
        if (r) {
            // An existing file is exchanged, which leaves the old one in the preparation folder
            // for a rollback; where nothing exists a plain rename is enough.
            if (fs::symlink_status(t.instalado, ec).type() != fs::file_type::not_found) {
                r = plataforma::trocar_caminhos(t.preparado, t.instalado);
                t.como = Troca::trocado;
            } else if (::rename(t.preparado.c_str(), t.instalado.c_str()) != 0) {
                r = std::unexpected(ultimo_erro());
            }
        }
        if (!r) return troca_falhou(r.error());
        // Recorded after success, so desfazer never tries to reverse the step that failed.
        feitas.push_back(t);
    }

    // 5. A versão nova começa (por omissão no lugar deste processo: só volta quando falhou).
    fs::path programa = instalacao / "uvo-p3";
    // With a configured starter, success returns here and the function goes on to its end.
    // Otherwise this process is replaced using its own arguments, and the call comes back when
    // that failed.
    auto r = config_.iniciar ? config_.iniciar(programa)
                             : plataforma::substituir_processo(programa, plataforma::argumentos_do_processo());
    if (!r) {
        // The new files are already in place at this point, so a version that will not start is
        // taken out and the old one restored.
        desfazer(feitas);
        fs::remove_all(preparo, ec);
        return std::unexpected("a versão nova não abriu: " + r.error());
    }
    return {};
}

// Returns an event when the whole percentage changes, not for each chunk. With a total of 200,
// reaching 50 bytes gives 25; one more byte gives 5100 / 200, still 25, so nothing is sent. With
// an unknown or zero total the percentage stays 0, so repeated calls yield at most one event.
std::optional<JsonOrdenado> ProgressoDoDownload::pedaco(std::size_t tamanho, std::optional<std::uint64_t> total) {
    baixado_ += tamanho;
    std::uint64_t pct = 0;
    if (total && *total != 0) {
        // Sem estouro: baixado pode passar de total só quando o servidor mentiu no tamanho.
        pct = static_cast<std::uint64_t>((static_cast<unsigned __int128>(baixado_) * 100) / *total);
    }
    if (pct == ultimo_) return std::nullopt;
    ultimo_ = pct;
    JsonOrdenado o = JsonOrdenado::object();
    o["baixado"] = baixado_;
    // An unknown total is sent as null, which the receiver can tell apart from a real zero.
    o["total"] = total ? JsonOrdenado(*total) : JsonOrdenado(nullptr);
    return o;
}

// ---- Comandos ----

std::expected<JsonOrdenado, std::string> atualizacao_procurar(const ConfigDoAtualizador& config) {
    auto atualizador = Atualizador::criar(config);
    if (!atualizador) return std::unexpected(atualizador.error());
    auto l = atualizador->procurar();
    if (!l) return std::unexpected(l.error());
    // Nothing newer is a successful answer, JSON null, and not an error.
    if (!*l) return JsonOrdenado(nullptr);
    JsonOrdenado o = JsonOrdenado::object();
    o["versao"] = (*l)->versao;
    o["atual"] = config.versao_atual;
    o["notas"] = (*l)->notas.value_or("");
    return o;
}

// The hook that instalar runs once the package is verified and unpacked. The closing mark is set
// first, so it is already in force while the tabs are being ended.
void antes_de_instalar(Aplicacao& app) {
    marcar_encerrando();
    abas::encerrar_todas_as_abas(*app.abas);
    (void)escrever_registro("atualização: sessões encerradas, instalador rodando");
}

std::expected<void, std::string> atualizacao_instalar(Aplicacao& app, const ConfigDoAtualizador& config,
                                                      std::vector<abas::SessaoRetomar> sessoes, bool principal) {
    // 2. A lista vira a mais nova, aconteça o que acontecer depois.
    abas::ultimas_sessoes().substituir(std::move(sessoes));
    // 3 e 4.
    auto atualizador = Atualizador::criar(config, [&app] { antes_de_instalar(app); });
    if (!atualizador) return std::unexpected(atualizador.error());
    auto l = atualizador->procurar();
    if (!l) return std::unexpected(l.error());
    // The manifest is read again here, so what gets installed is what it offers now, which may
    // differ from an earlier search.
    if (!*l) return std::unexpected(std::string("não há versão nova para instalar"));
    const Lancamento& lancamento = **l;
    // Antes de baixar: a pasta que este usuário não pode trocar pede o gerenciador de pacotes.
    if (auto r = atualizador->conferir_pasta(lancamento.versao); !r) return std::unexpected(r.error());
    (void)escrever_registro("atualização: baixando " + lancamento.versao);

    // 6. Download com progresso.
    ProgressoDoDownload progresso;
    // Runs on this same thread, inside the transfer. A failed emission is ignored, so losing a
    // progress event does not interrupt the download.
    auto pacote = atualizador->baixar(lancamento, [&](std::size_t n, std::optional<std::uint64_t> total) {
        if (auto ev = progresso.pedaco(n, total); ev && app.emissor)
            (void)app.emissor->emitir("atualizacao-progresso", escrever_compacto(*ev));
    });
    if (!pacote) return std::unexpected(pacote.error());

    // 7. A lista mais nova vai para o disco; depois disso ninguém grava mais.
    std::size_t quantas = 0;
    {
        // The copy, the mark and the write share one guard scope, so the list saved is the one
        // taken when closing was declared.
        GuardaEncerrando guarda;
        auto lista = abas::ultimas_sessoes().copiar();
        quantas = lista.size();
        guarda.definir(true);
        if (principal) {
            if (auto r = abas::gravar_retomar(lista); !r) {
                // The list could not be saved and the program continues, so the mark is taken back
                // before leaving.
                guarda.definir(false);
                return std::unexpected(r.error());
            }
        }
    }
    // 8 e 9.
    (void)escrever_registro("atualização: " + atualizador->versao_atual() + " → " + lancamento.versao + ", " +
                            std::to_string(quantas) + " sessões para reabrir");
    if (app.emissor) (void)app.emissor->emitir("atualizacao-instalando", "null");

    // 10. A pausa, na piscina de bloqueio.
    {
        // Shared with the task so that the promise stays alive for whichever of the two threads
        // finishes with it last.
        auto feito = std::make_shared<std::promise<void>>();
        auto espera = feito->get_future();
        auto pausa = config.pausa_antes_de_instalar;
        // Waits just when the task was accepted. Without a pool, or if it refuses the task, nobody
        // would fulfil the promise and the wait would never end; the installation then goes on
        // without the pause.
        if (app.bloqueio && app.bloqueio->enviar([feito, pausa] {
                std::this_thread::sleep_for(pausa);
                feito->set_value();
            }))
            espera.wait();
    }

    // 11 e 12.
    if (auto r = atualizador->instalar(lancamento, pacote->bytes()); !r) {
        {
            // The inner block releases the guard before the log is written. The mark is cleared
            // because this process keeps running after a failed installation.
            GuardaEncerrando guarda;
            guarda.definir(false);
        }
        (void)escrever_registro("atualização falhou: " + r.error());
        return std::unexpected(r.error());
    }
    return {};
}

// With no configuration stored in the application, the default one is used, and the same rule
// holds in the install command.
Resultado cmd_atualizacao_procurar(Aplicacao& app, const plataforma::Chamada&) {
    auto config = app.atualizador.load();
    auto r = atualizacao_procurar(config ? *config : config_padrao_do_atualizador());
    if (!r) return std::unexpected(r.error());
    return valor(*r);
}

Resultado cmd_atualizacao_instalar(Aplicacao& app, const plataforma::Chamada& c) {
    // The request is read before anything else, so a malformed session list fails without
    // replacing the stored one.
    auto sessoes = ler_sessoes_do_pedido(c);
    if (!sessoes) return std::unexpected(sessoes.error());
    auto config = app.atualizador.load();
    auto r = atualizacao_instalar(app, config ? *config : config_padrao_do_atualizador(),
                                  std::move(*sessoes), janela_principal());
    if (!r) return std::unexpected(r.error());
    return nulo();
}

}  // namespace uvo::aplicacao
