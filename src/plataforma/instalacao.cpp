#include "plataforma/instalacao.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"

namespace uvo::plataforma {

namespace fs = std::filesystem;

std::expected<void, std::string> trocar_caminhos(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return std::unexpected(texto_do_erro(e));
    // Sem troca atômica: a → tmp, b → a, tmp → b, desfazendo o que deu quando um passo falha.
    fs::path tmp = a;
    tmp += ".troca";
    if (::rename(a.c_str(), tmp.c_str()) != 0) return std::unexpected(ultimo_erro());
    if (::rename(b.c_str(), a.c_str()) != 0) {
        std::string erro = ultimo_erro();
        (void)::rename(tmp.c_str(), a.c_str());
        return std::unexpected(erro);
    }
    if (::rename(tmp.c_str(), b.c_str()) != 0) {
        std::string erro = ultimo_erro();
        (void)::rename(a.c_str(), b.c_str());
        (void)::rename(tmp.c_str(), a.c_str());
        return std::unexpected(erro);
    }
    return {};
}

std::expected<void, std::string> substituir_processo(const fs::path& programa, const std::vector<std::string>& argumentos) {
    std::vector<std::string> args;
    args.push_back(programa.string());
    for (const auto& a : argumentos) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // O programa novo começa como um recém-iniciado: nada bloqueado, SIGPIPE no padrão.
    sigset_t nenhum, mascara_antes;
    sigemptyset(&nenhum);
    pthread_sigmask(SIG_SETMASK, &nenhum, &mascara_antes);
    struct sigaction padrao {};
    padrao.sa_handler = SIG_DFL;
    sigemptyset(&padrao.sa_mask);
    struct sigaction antes {};
    sigaction(SIGPIPE, &padrao, &antes);
    ::execv(programa.c_str(), argv.data());
    int e = errno;
    sigaction(SIGPIPE, &antes, nullptr);
    pthread_sigmask(SIG_SETMASK, &mascara_antes, nullptr);
    return std::unexpected(texto_do_erro(e));
}

std::expected<void, std::string> pode_alterar(const fs::path& pasta) {
    // Pelo usuário efetivo, como as renomeações vão ser feitas.
    if (::faccessat(AT_FDCWD, pasta.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::unexpected(ultimo_erro());
    return {};
}

std::vector<std::string> argumentos_do_processo() {
    std::vector<std::string> r;
    auto linha = ler_arquivo("/proc/self/cmdline");
    if (!linha) return r;
    // Cada argumento termina num byte zero; o primeiro é o nome do programa.
    std::size_t i = linha->find('\0');
    while (i != std::string::npos && i + 1 < linha->size()) {
        std::size_t fim = linha->find('\0', i + 1);
        if (fim == std::string::npos) fim = linha->size();
        r.emplace_back(*linha, i + 1, fim - i - 1);
        i = fim;
    }
    return r;
}

}  // namespace uvo::plataforma
