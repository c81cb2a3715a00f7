#include "servidor_https.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace uvo::teste {

namespace fs = std::filesystem;

struct ServidorHttps::Estado {
    std::string erro;
    fs::path pasta;
    fs::path certificado;
    SSL_CTX* ctx = nullptr;
    int ouvinte = -1;
    std::uint16_t porta = 0;
    std::atomic<bool> parar{false};
    std::thread aceitador;
    // Guards the three containers below. ctx, ouvinte and porta are set before the accept thread
    // starts, so the threads read them without it.
    mutable std::mutex m;
    std::map<std::string, RespostaDeTeste> respostas;
    std::vector<std::string> pedidos;
    std::vector<std::thread> conexoes;

    void atender(int fd);
};

namespace {

bool adicionar_extensao(X509* x, int nid, const char* valor) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The certificate is passed as both issuer and subject because it signs itself.
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, valor);
    if (!ext) return false;
    // X509_add_ext stores a copy, so ext is freed here on success and on failure.
    bool ok = X509_add_ext(x, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool escrever_tudo_ssl(SSL* ssl, std::string_view dados) {
    while (!dados.empty()) {
        int n = SSL_write(ssl, dados.data(), static_cast<int>(dados.size()));
        if (n <= 0) return false;
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

const char* texto_do_status(int s) {
    switch (s) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

void ServidorHttps::Estado::atender(int fd) {
    // O cliente pode parar de ler no meio (o teto de 1 MiB do atualizador) e fechar: a escrita
    // seguinte geraria SIGPIPE, que mataria o processo do teste. Bloqueado nesta thread, o sinal
    // fica pendente nela e some quando ela termina; a escrita falha com EPIPE.
    sigset_t pipe_so;
    sigemptyset(&pipe_so);
    sigaddset(&pipe_so, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_so, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        return;
    }
    std::string pedido;
    char buf[4096];
    // Stops at the blank line that ends the headers, at 64 KiB or when the client closes; a
    // request body is not awaited.
    while (pedido.find("\r\n\r\n") == std::string::npos && pedido.size() < 65536) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        pedido.append(buf, static_cast<std::size_t>(n));
    }
    std::string caminho;
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4,
    // "/a". Without two spaces it stays empty.
    if (auto a = pedido.find(' '); a != std::string::npos)
        if (auto b = pedido.find(' ', a + 1); b != std::string::npos) caminho = pedido.substr(a + 1, b - a - 1);
    RespostaDeTeste r;
    {
        // Held only for the lookup and the copy, so a response with long pauses does not block
        // definir, pedidos or other connections.
        std::lock_guard lk(m);
        pedidos.push_back(caminho);
        auto it = respostas.find(caminho);
        if (it != respostas.end())
            r = it->second;
        else
            r = RespostaDeTeste{404, "não existe", false, 1, {}, {}};
    }
    std::string cab = "HTTP/1.1 " + std::to_string(r.status) + " " + texto_do_status(r.status) + "\r\n";
    if (!r.sem_tamanho) cab += "Content-Length: " + std::to_string(r.corpo.size() * r.vezes) + "\r\n";
    for (const auto& [k, v] : r.cabecalhos) cab += k + ": " + v + "\r\n";
    cab += "Connection: close\r\n\r\n";
    bool ok = escrever_tudo_ssl(ssl, cab);
    std::size_t pedacos = std::max<std::size_t>(1, r.pedacos);
    // Rounds up: 10 bytes in 3 pieces gives 4, 4 and 2. Rounding can also yield fewer pieces: 5
    // bytes in 4 gives 2, 2 and 1. An empty body gives 0, but then the inner loop never runs.
    std::size_t tam = (r.corpo.size() + pedacos - 1) / pedacos;
    for (std::uint64_t vez = 0; ok && vez < r.vezes; ++vez)
        for (std::size_t i = 0; ok && i < r.corpo.size(); i += tam) {
            // Pauses before every piece except the very first, including between repetitions of
            // the body.
            if ((i > 0 || vez > 0) && r.pausa.count() > 0) std::this_thread::sleep_for(r.pausa);
            ok = escrever_tudo_ssl(ssl, std::string_view(r.corpo).substr(i, tam));
        }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
}

ServidorHttps::ServidorHttps() : e_(std::make_shared<Estado>()) {
    Estado& e = *e_;
    std::string modelo = (fs::temp_directory_path() / "uvo-https-XXXXXX").string();
    // mkdtemp replaces the X's inside modelo itself, which then holds the real folder name.
    if (!::mkdtemp(modelo.data())) {
        e.erro = "mkdtemp";
        return;
    }
    e.pasta = modelo;
    e.certificado = e.pasta / "certificado.pem";

    EVP_PKEY* chave = EVP_EC_gen("P-256");
    X509* x = X509_new();
    bool ok = chave && x;
    if (ok) {
        // X.509 versions count from zero: 2 means v3, the version that allows extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(::getpid()) ^ static_cast<long>(time(nullptr)));
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, chave);
        X509_NAME* nome = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, nome);
        // The signature comes last because it covers the extensions and every field set above.
        ok = adicionar_extensao(x, NID_basic_constraints, "critical,CA:TRUE") &&
             adicionar_extensao(x, NID_subject_alt_name, "IP:127.0.0.1") &&
             adicionar_extensao(x, NID_key_usage, "critical,digitalSignature,keyCertSign") &&
             X509_sign(x, chave, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* f = std::fopen(e.certificado.c_str(), "w");
        ok = f && PEM_write_X509(f, x) == 1;
        if (f) std::fclose(f);
    }
    if (ok) {
        e.ctx = SSL_CTX_new(TLS_server_method());
        ok = e.ctx && SSL_CTX_use_certificate(e.ctx, x) == 1 && SSL_CTX_use_PrivateKey(e.ctx, chave) == 1;
    }
    // The context keeps its own references to the certificate and key, so the local ones are
    // released on either outcome.
    X509_free(x);
    EVP_PKEY_free(chave);
    if (!ok) {
        e.erro = "certificado de teste não foi gerado";
        return;
    }

    e.ouvinte = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the system for a free one; getsockname then reads back which was
    // chosen.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tam = sizeof a;
    if (e.ouvinte < 0 || ::bind(e.ouvinte, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(e.ouvinte, 64) != 0 || ::getsockname(e.ouvinte, reinterpret_cast<sockaddr*>(&a), &tam) != 0) {
        e.erro = "não deu para escutar em 127.0.0.1";
        return;
    }
    e.porta = ntohs(a.sin_port);
    Estado* p = e_.get();
    e.aceitador = std::thread([p] {
        while (!p->parar) {
            pollfd pfd{p->ouvinte, POLLIN, 0};
            // The 50 ms timeout lets the loop notice parar even when no client connects.
            if (::poll(&pfd, 1, 50) <= 0) continue;
            int fd = ::accept4(p->ouvinte, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lk(p->m);
            p->conexoes.emplace_back([p, fd] { p->atender(fd); });
        }
    });
}

ServidorHttps::~ServidorHttps() {
    e_->parar = true;
    // The accept thread ends first, so no connection is added after the swap below.
    if (e_->aceitador.joinable()) e_->aceitador.join();
    std::vector<std::thread> conexoes;
    {
        std::lock_guard lk(e_->m);
        conexoes.swap(e_->conexoes);
    }
    // Joined without the mutex, since atender needs it to finish; holding it here would deadlock.
    for (auto& t : conexoes) t.join();
    if (e_->ouvinte >= 0) ::close(e_->ouvinte);
    if (e_->ctx) SSL_CTX_free(e_->ctx);
    std::error_code ec;
    if (!e_->pasta.empty()) fs::remove_all(e_->pasta, ec);
}

const std::string& ServidorHttps::erro() const { return e_->erro; }
const fs::path& ServidorHttps::certificado() const { return e_->certificado; }
std::uint16_t ServidorHttps::porta() const { return e_->porta; }

std::string ServidorHttps::endereco(std::string_view caminho) const {
    return "https://127.0.0.1:" + std::to_string(e_->porta) + std::string(caminho);
}

void ServidorHttps::definir(const std::string& caminho, RespostaDeTeste resposta) {
    std::lock_guard lk(e_->m);
    e_->respostas[caminho] = std::move(resposta);
}

std::vector<std::string> ServidorHttps::pedidos() const {
    std::lock_guard lk(e_->m);
    return e_->pedidos;
}

}  // namespace uvo::teste
