#pragma once
// As sete formas de um processo fugir de um terminal (ou do shell de uma sessão), cada uma com um
// `sleep` de argumento único: a marca fica no argv, nada do ambiente (que o `env -i` apaga). E a
// varredura do /proc que acha os que ainda estão vivos.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace uvo::teste {

struct Fugas {
    std::vector<std::string> marcas;  // o argumento de cada `sleep`: "1000.<único>"
    std::vector<std::string> linhas;  // uma linha de shell por forma
    std::string roteiro() const {
        std::string r;
        for (const auto& l : linhas) r += l + "\n";
        return r;
    }
};

// `serie` separa as fugas de passos diferentes do mesmo processo de teste.
inline Fugas sete_fugas(int serie) {
    static const char* formas[] = {"sleep {} &",
                                   "nohup sleep {} >/dev/null 2>&1 &",
                                   "sleep {} & disown",
                                   "setsid sleep {} &",
                                   "(sleep {} &)",
                                   "( (sleep {} &) &)",
                                   "env -i setsid sleep {} &"};
    Fugas f;
    for (int i = 0; i < 7; ++i) {
        const std::string marca =
            "1000." + std::to_string(::getpid()) + "0" + std::to_string(serie) + "0" + std::to_string(i + 1);
        std::string linha = formas[i];
        linha.replace(linha.find("{}"), 2, marca);
        f.marcas.push_back(marca);
        f.linhas.push_back(linha);
    }
    return f;
}

// Um arquivo do /proc inteiro; vazio quando o processo já se foi (a leitura falha no meio: sem
// exceção, que os fluxos do C++ lançariam).
inline std::string ler_do_proc(const std::string& caminho) {
    std::string r;
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        r.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

// "pid marca" de cada `sleep` vivo (não zumbi) com uma das marcas no argv.
inline std::vector<std::string> sonos_vivos(const std::vector<std::string>& marcas) {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string nome = e.path().filename().string();
        if (nome.empty() || nome.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ler_do_proc("/proc/" + nome + "/stat");
        const auto fim = stat.rfind(')');
        if (fim == std::string::npos || fim + 2 >= stat.size() || stat[fim + 2] == 'Z' || stat[fim + 2] == 'X') continue;
        const std::string linha = ler_do_proc("/proc/" + nome + "/cmdline");
        for (const auto& m : marcas)
            if (linha == "sleep" + std::string(1, '\0') + m + std::string(1, '\0')) r.push_back(nome + " " + m);
    }
    return r;
}

// Espera todos os `sleep` das fugas de pé (até 20 s).
inline bool todos_vivos(const Fugas& f) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sonos_vivos(f.marcas).size() < f.marcas.size()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string juntar_linhas(const std::vector<std::string>& v) {
    std::string r;
    for (const auto& x : v) r += x + "\n";
    return r;
}

}  // namespace uvo::teste
