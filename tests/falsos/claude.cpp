// Falso `claude` para os testes: responde o que o UVO manda rodar fora das abas (logout e a
// troca `get_usage`) e, quando pedido, despeja argumentos, ambiente, pasta e descritores.
//
// Comportamento por conta: o arquivo falso-claude.json na pasta de configuração em uso
// (CLAUDE_CONFIG_DIR, ou ~/.claude sem ela), um objeto com:
//   "uso":    "limites" (padrão) | "sem_limites" | "limites_nulos" | "erro_longo" | "recusa" |
//             "lixo" | "sair" | "pendurar"
//   "limites": o objeto rate_limits a responder (padrão: um de exemplo)
//   "ficar":  true → depois de responder, não sai no fim da entrada (para o vigia matar)
//   "logout": "remover" (padrão) | "manter" | "pendurar";  "codigo": código de saída do logout
// FALSO_CLAUDE_DESPEJO=<arquivo>: acrescenta uma linha JSON por execução com "args", "ambiente",
// "pid", "pasta", "fds", "sinais_ignorados", "sinais_bloqueados" e "entrada" (tipo do descritor 0).
//
// Sessão canalizada ("--input-format stream-json"): escreve uma linha de início
// {"type":"system","subtype":"init","session_id":"falso","pid":N} e depois lê linhas da entrada.
// Uma linha que não é um objeto com "falso" volta igual na saída (eco). Com "falso":
//   "escrever" {"bytes":N}           N bytes 'x' na saída, sem quebra de linha
//   "stderr"   {"linhas":N,"prefixo":P}  N linhas "P i" (i de 1 a N) no stderr
//   "stderr_hex" {"hex":H}           os bytes de H (hexadecimal) no stderr, como estão
//   "sair"     {"codigo":C}          sai com o código C
//   "ignorar_eof"                    o fim da entrada não encerra: fica parado
//   "neto"     {"segurar_saida":B}   cria um neto parado para sempre e escreve {"neto":pid}; sem
//                                    segurar_saida, o neto larga a saída e o stderr
//   "dormir"   {"ms":N}
// No fim da entrada sai com 0 (a menos de "ignorar_eof").
// No terminal (só "--settings"): escreve "falso-claude no terminal" e ecoa cada linha como
// "eco: <linha>" até ler "sair".
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using nlohmann::json;

namespace {

std::string pasta_de_configuracao() {
    if (const char* c = std::getenv("CLAUDE_CONFIG_DIR")) return c;
    const char* h = std::getenv("HOME");
    return std::string(h ? h : "") + "/.claude";
}

json ler_controle() {
    std::ifstream f(pasta_de_configuracao() + "/falso-claude.json");
    if (!f) return json::object();
    std::stringstream ss;
    ss << f.rdbuf();
    auto v = json::parse(ss.str(), nullptr, false);
    return v.is_object() ? v : json::object();
}

std::string linha_de_status(const char* campo) {
    std::ifstream f("/proc/self/status");
    std::string l;
    while (std::getline(f, l))
        if (l.rfind(campo, 0) == 0) return l.substr(l.find(':') + 1);
    return "";
}

void despejar(int argc, char** argv) {
    const char* destino = std::getenv("FALSO_CLAUDE_DESPEJO");
    if (!destino || !*destino) return;
    json d;
    d["pid"] = getpid();
    d["args"] = json::array();
    for (int i = 1; i < argc; ++i) d["args"].push_back(argv[i]);
    d["ambiente"] = json::object();
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        auto i = s.find('=');
        if (i != std::string::npos) d["ambiente"][s.substr(0, i)] = s.substr(i + 1);
    }
    char cwd[4096];
    d["pasta"] = getcwd(cwd, sizeof cwd) ? cwd : "";
    d["fds"] = json::array();
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* ent = readdir(dir)) {
            if (ent->d_name[0] == '.') continue;
            int fd = std::atoi(ent->d_name);
            if (fd != dirfd(dir)) d["fds"].push_back(fd);
        }
        closedir(dir);
    }
    d["sinais_ignorados"] = linha_de_status("SigIgn");
    d["sinais_bloqueados"] = linha_de_status("SigBlk");
    struct stat st {};
    std::string tipo = "fechado";
    if (fstat(0, &st) == 0) tipo = S_ISFIFO(st.st_mode) ? "cano" : S_ISCHR(st.st_mode) ? "caractere" : "outro";
    d["entrada"] = tipo;
    std::string linha = d.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    int fd = open(destino, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!write(fd, linha.data(), linha.size());
        close(fd);
    }
}

[[noreturn]] void pendurar() {
    for (;;) pause();
}

void escrever(const std::string& s) {
    std::cout << s << '\n' << std::flush;
}

int auth_logout(const json& ctl) {
    std::string modo = ctl.value("logout", "remover");
    if (modo == "pendurar") pendurar();
    if (modo == "remover") std::remove((pasta_de_configuracao() + "/.credentials.json").c_str());
    std::cout << "Successfully logged out from your Anthropic account.\n";
    return ctl.value("codigo", 0);
}

json resposta(json corpo) {
    corpo["request_id"] = "uvo-uso";
    return json{{"type", "control_response"}, {"response", corpo}};
}

int troca_de_uso(const json& ctl) {
    const std::string modo = ctl.value("uso", "limites");
    // Conversa que o claude de verdade faz antes: linhas de outros tipos e lixo.
    escrever(R"({"type":"system","subtype":"init","session_id":"falso"})");
    std::cerr << "aviso no stderr que ninguém lê\n";

    std::string pedido;
    if (!std::getline(std::cin, pedido)) return 0;
    const std::string esperado =
        R"({"request":{"skip_behaviors":true,"subtype":"get_usage"},"request_id":"uvo-uso","type":"control_request"})";
    if (pedido != esperado) {
        escrever(resposta({{"subtype", "error"}, {"error", "pedido inesperado: " + pedido}}).dump());
        return 1;
    }
    escrever("isto não é JSON");
    escrever(json{{"type", "control_response"},
                  {"response", {{"request_id", "outro"}, {"subtype", "success"}, {"response", {{"rate_limits", {{"errado", 1}}}}}}}}
                 .dump());
    escrever(json{{"type", "Control_Response"},
                  {"response", {{"request_id", "uvo-uso"}, {"subtype", "success"}, {"response", {{"rate_limits", {{"errado", 2}}}}}}}}
                 .dump());

    json limites = ctl.contains("limites") ? ctl["limites"]
                                           : json{{"five_hour", {{"utilization", 42}, {"resets_at", 1760000000}}},
                                                  {"seven_day", {{"utilization", 7.5}, {"resets_at", 1760500000}}}};
    if (modo == "limites") {
        escrever(resposta({{"subtype", "success"}, {"response", {{"rate_limits", limites}}}}).dump());
        // Uma segunda resposta não deve contar.
        escrever(resposta({{"subtype", "success"}, {"response", {{"rate_limits", {{"segunda", true}}}}}}).dump());
    } else if (modo == "sem_limites") {
        escrever(resposta({{"subtype", "success"}, {"response", json::object()}}).dump());
    } else if (modo == "limites_nulos") {
        escrever(resposta({{"subtype", "success"}, {"response", {{"rate_limits", nullptr}}}}).dump());
    } else if (modo == "erro_longo") {
        std::string erro;
        for (int i = 0; i < 300; ++i) erro += (i % 3 == 0) ? "ç" : "x";
        escrever(resposta({{"subtype", "error"}, {"error", erro}}).dump());
    } else if (modo == "recusa") {
        escrever(resposta(json::object()).dump());
    } else if (modo == "lixo") {
        escrever("{{{ lixo");
        std::cout << "\xff\xfe nao e utf-8\n" << std::flush;
        escrever(resposta({{"subtype", "success"}, {"response", {{"rate_limits", limites}}}}).dump());
        pendurar();
    } else if (modo == "sair") {
        return 0;
    } else if (modo == "pendurar") {
        pendurar();
    }
    if (ctl.value("ficar", false)) pendurar();
    std::string resto;
    while (std::getline(std::cin, resto)) {
    }
    return 0;
}

void escrever_fd(int fd, const std::string& s) {
    const char* p = s.data();
    std::size_t resta = s.size();
    while (resta > 0) {
        ssize_t w = write(fd, p, resta);
        if (w < 0) {
            if (errno == EINTR) continue;
            _exit(141);
        }
        p += w;
        resta -= static_cast<std::size_t>(w);
    }
}

// Lê uma linha da entrada sem buffer do C++ (o que sobra não fica preso num buffer se o neto
// herdar a entrada). false no fim.
bool ler_linha(std::string& linha) {
    linha.clear();
    char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !linha.empty();
        if (c == '\n') return true;
        linha.push_back(c);
    }
}

int fluxo() {
    escrever_fd(1, json{{"type", "system"}, {"subtype", "init"}, {"session_id", "falso"}, {"pid", getpid()}}.dump() + "\n");
    bool ignorar_eof = false;
    std::string linha;
    while (ler_linha(linha)) {
        auto v = json::parse(linha, nullptr, false);
        if (!v.is_object() || !v.contains("falso")) {
            escrever_fd(1, linha + "\n");
            continue;
        }
        const std::string cmd = v.value("falso", "");
        if (cmd == "escrever") {
            std::size_t n = v.value("bytes", std::size_t{0});
            std::string bloco(65536, 'x');
            while (n > 0) {
                std::size_t k = std::min(n, bloco.size());
                escrever_fd(1, bloco.substr(0, k));
                n -= k;
            }
        } else if (cmd == "stderr") {
            int n = v.value("linhas", 0);
            std::string prefixo = v.value("prefixo", std::string("linha"));
            for (int i = 1; i <= n; ++i) escrever_fd(2, prefixo + " " + std::to_string(i) + "\n");
        } else if (cmd == "stderr_hex") {
            std::string hex = v.value("hex", std::string());
            std::string bytes;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            escrever_fd(2, bytes);
        } else if (cmd == "sair") {
            _exit(v.value("codigo", 0));
        } else if (cmd == "ignorar_eof") {
            ignorar_eof = true;
        } else if (cmd == "neto") {
            bool segurar = v.value("segurar_saida", false);
            pid_t p = fork();
            if (p == 0) {
                if (!segurar) {
                    int nulo = open("/dev/null", O_RDWR);
                    dup2(nulo, 1);
                    dup2(nulo, 2);
                    if (nulo > 2) close(nulo);
                }
                for (;;) pause();
            }
            escrever_fd(1, json{{"neto", p}}.dump() + "\n");
        } else if (cmd == "dormir") {
            usleep(static_cast<useconds_t>(v.value("ms", 0)) * 1000);
        }
    }
    if (ignorar_eof) pendurar();
    return 0;
}

int terminal() {
    std::cout << "falso-claude no terminal" << std::endl;
    std::string linha;
    while (std::getline(std::cin, linha)) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (linha == "sair") return 0;
        std::cout << "eco: " << linha << std::endl;
    }
    return 0;
}

bool tem_par(const std::vector<std::string>& args, const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == a && args[i + 1] == b) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    despejar(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const json ctl = ler_controle();
    if (args.size() >= 2 && args[0] == "auth" && args[1] == "logout") return auth_logout(ctl);
    if (!args.empty() && args[0] == "-p") return troca_de_uso(ctl);
    if (tem_par(args, "--input-format", "stream-json")) return fluxo();
    if (std::find(args.begin(), args.end(), "--settings") != args.end()) return terminal();
    std::cerr << "falso-claude: argumentos não entendidos\n";
    return 2;
}
