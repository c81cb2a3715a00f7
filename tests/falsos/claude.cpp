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
//   "stderr"   {"linhas":N,"prefixo":P}  N linhas "P i" (i de 1 a N) no stderr; com "depois_ms":D,
//                                    quem escreve é um filho que larga a saída e espera D ms antes
//   "stderr_hex" {"hex":H}           os bytes de H (hexadecimal) no stderr, como estão
//   "sair"     {"codigo":C}          sai com o código C
//   "ignorar_eof"                    o fim da entrada não encerra: fica parado
//   "neto"     {"segurar_saida":B}   cria um neto parado para sempre e escreve {"neto":pid}; sem
//                                    segurar_saida, o neto larga a saída e o stderr
//   "dormir"   {"ms":N}
//   "sh"       {"comando":C}         roda C pelo /bin/sh (como a ferramenta Bash) e escreve
//                                    {"sh":"<saída>"} quando ele acaba
// No fim da entrada roda o hook SessionEnd e sai com 0 (a menos de "ignorar_eof").
// Como o Claude Code, a sessão canalizada também responde ao que o UVO manda:
//   control_request "initialize"      comandos, modelos, versão e modo; "get_usage" os limites;
//                                     "interrupt", "set_model", "set_permission_mode" sucesso; outro
//                                     pedido, um erro
//   {"type":"user","message":{…}}     hook UserPromptSubmit, a resposta em stream_event (texto aos
//                                     pedaços), a mensagem "assistant", o hook Stop e o "result";
//                                     "permissao <comando>" antes pede permissão (can_use_tool) e a
//                                     resposta é "permissão: <behavior>"
// No terminal (só "--settings"): escreve "falso-claude no terminal"; numa conta sem login, com
// FALSO_CLAUDE_LOGIN, falha sem rede ou pede o login (ver login_no_terminal); numa pasta que a conta ainda não
// confia (o .claude.json, como o Claude Code o lê) pergunta antes, e só "1" segue (e grava a
// confiança); depois ecoa cada linha como
// "eco: <linha>" até ler "sair"; cada linha é um pedido (hooks UserPromptSubmit e Stop, linha de
// status de novo). "permissao <comando>" faz o pedido de permissão (hook PermissionRequest, que o
// UVO segura até a pessoa decidir) e escreve "permissão: <behavior>".
// Nos dois modos, como o Claude Code: lê o arquivo de "--settings" e roda os hooks dele (os de
// comando pelo /bin/sh com o JSON na entrada, os http com o cabeçalho e as variáveis permitidas) —
// SessionStart no começo, SessionEnd no fim — e, no terminal, a linha de status ("statusLine")
// depois do começo e de cada pedido, mostrando o que ela escreve como "status: <texto>". A sessão
// tem um id (o de "--resume", ou um novo) e um transcript em <pasta de configuração>/projects/
// <pasta com o que não é letra nem dígito trocado por '-'>/<id>.jsonl.
// Um pedido "aguardar <arquivo>" (nos dois modos) só acaba quando o arquivo existir; no stream-json
// a primeira metade da resposta sai antes da espera.
// Um pedido "rodar <arquivo>" (stream-json) usa uma ferramenta Bash que só acaba quando o arquivo existir.
// O pedido "acabar" (stream-json) faz a sessão acabar sozinha, como o claude que sai por conta
// própria: roda o hook SessionEnd e sai com 0.
// Um pedido "saida <N>" (stream-json) usa uma ferramenta Bash cuja saída tem N linhas; "lista <N>"
// responde com uma lista de N itens em Markdown (a resposta longa sai em uns 40 pedaços);
// "paragrafos <N>", com N parágrafos longos.
// Um pedido "editar <arquivo>" (stream-json) pede permissão de um Edit com dois trechos e responde
// "edição: <behavior> <new_string que valeu>"; "rewind_files" responde como os pontos de controle
// (FALSO_CLAUDE_VOLTAS=<arquivo> recebe uma linha por pedido). Com "dialogo": "claude" no controle,
// a confiança do terminal é o diálogo como o Claude Code o desenha (setas, Enter, Esc).
// Um pedido "subagente <tipo>" (stream-json) abre um subagente que só acaba com o `stop_task` dele
// (FALSO_CLAUDE_PARADAS=<arquivo> recebe uma linha por parada).
// FALSO_CLAUDE_SEGURAR=<arquivo>: a sessão canalizada só começa quando o arquivo não existir.
// Controle (falso-claude.json): "pausa_ms" entre os pedaços da resposta (padrão 40); "remoto":
// "falhar" faz o pedido "remote_control" falhar (lido a cada pedido).
// `mcp add-json <nome> <json> [--scope user]`, `mcp remove <nome> [--scope user]` e `mcp list`, como o
// Claude Code: o servidor fica em "mcpServers" do .claude.json da conta (os outros membros intactos).
// "mcp": "falhar" no controle faz o mcp sair com 1 depois de uma linha no stderr.
// "regravar_estado": true no controle: cada sessão (canalizada ou no terminal) reescreve o
// .claude.json da conta ao começar, como o Claude Code (bytes ruins viram U+FFFD, "numStartups" a mais).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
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

// ---- A sessão como o Claude Code a vê: id, transcript, arquivo de configurações e hooks ----

std::string uuid_novo() {
    unsigned char b[16] = {};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!read(fd, b, sizeof b);
        close(fd);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string r;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) r.push_back('-');
        r.push_back(hex[b[i] >> 4]);
        r.push_back(hex[b[i] & 15]);
    }
    return r;
}

std::string agora_iso() {
    auto agora = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::string valor_de(const std::vector<std::string>& args, const std::string& chave) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == chave) return args[i + 1];
    return "";
}

// Resposta de um POST: status 0 quando não houve resposta.
struct RespostaHttp {
    int status = 0;
    std::string corpo;
};

// POST num http://127.0.0.1:porta/caminho, como o hook http do Claude Code: um pedido, a resposta
// inteira até o fim da conexão, com o prazo do hook.
RespostaHttp postar(const std::string& url, const std::vector<std::pair<std::string, std::string>>& cabecalhos,
                    const std::string& corpo, int prazo_s) {
    RespostaHttp r;
    const std::string prefixo = "http://";
    if (url.rfind(prefixo, 0) != 0) return r;
    std::string resto = url.substr(prefixo.size());
    auto barra = resto.find('/');
    std::string autoridade = resto.substr(0, barra);
    std::string caminho = barra == std::string::npos ? "/" : resto.substr(barra);
    auto dois_pontos = autoridade.rfind(':');
    if (dois_pontos == std::string::npos) return r;
    std::string host = autoridade.substr(0, dois_pontos);
    int porta = std::atoi(autoridade.c_str() + dois_pontos + 1);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(static_cast<std::uint16_t>(porta));
    if (inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &end.sin_addr) != 1) return r;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return r;
    timeval tv{prazo_s > 0 ? prazo_s : 5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0) {
        close(fd);
        return r;
    }
    std::string pedido = "POST " + caminho + " HTTP/1.1\r\nHost: " + autoridade +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) +
                         "\r\n";
    for (const auto& [k, v] : cabecalhos) pedido += k + ": " + v + "\r\n";
    pedido += "Connection: close\r\n\r\n" + corpo;
    std::size_t feito = 0;
    while (feito < pedido.size()) {
        ssize_t n = send(fd, pedido.data() + feito, pedido.size() - feito, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return r;
        }
        feito += static_cast<std::size_t>(n);
    }
    std::string resposta;
    char buf[8192];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        resposta.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    if (resposta.rfind("HTTP/1.", 0) != 0) return r;
    r.status = std::atoi(resposta.c_str() + resposta.find(' ') + 1);
    auto fim = resposta.find("\r\n\r\n");
    if (fim != std::string::npos) r.corpo = resposta.substr(fim + 4);
    return r;
}

// "$NOME" e "${NOME}" trocados pelo valor só quando o nome está entre os permitidos; os outros
// ficam vazios (o Claude Code não entrega variável que o hook não pediu).
std::string expandir(const std::string& texto, const std::vector<std::string>& permitidas) {
    std::string r;
    for (std::size_t i = 0; i < texto.size();) {
        if (texto[i] != '$') {
            r.push_back(texto[i++]);
            continue;
        }
        std::size_t j = i + 1;
        bool chaves = j < texto.size() && texto[j] == '{';
        if (chaves) ++j;
        std::size_t ini = j;
        while (j < texto.size() && (std::isalnum(static_cast<unsigned char>(texto[j])) || texto[j] == '_')) ++j;
        std::string nome = texto.substr(ini, j - ini);
        if (chaves && j < texto.size() && texto[j] == '}') ++j;
        if (nome.empty()) {
            r.push_back(texto[i++]);
            continue;
        }
        if (std::find(permitidas.begin(), permitidas.end(), nome) != permitidas.end())
            if (const char* v = std::getenv(nome.c_str())) r += v;
        i = j;
    }
    return r;
}

// Roda um comando pelo /bin/sh com `entrada` na entrada padrão; devolve o que ele escreveu na
// saída (o stderr do hook não vai para o terminal nem para o stderr da sessão).
std::string rodar_comando(const std::string& comando, const std::string& entrada, int prazo_s) {
    int para_filho[2], do_filho[2];
    if (pipe2(para_filho, O_CLOEXEC) != 0) return "";
    if (pipe2(do_filho, O_CLOEXEC) != 0) {
        close(para_filho[0]);
        close(para_filho[1]);
        return "";
    }
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, para_filho[0], 0);
    posix_spawn_file_actions_adddup2(&acoes, do_filho[1], 1);
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    // O comando começa com os sinais no padrão, mesmo o SIGPIPE que o falso ignora.
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    sigset_t padrao;
    sigemptyset(&padrao);
    sigaddset(&padrao, SIGPIPE);
    posix_spawnattr_setsigdefault(&atributos, &padrao);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"/bin/sh", "-c", comando.c_str(), nullptr};
    pid_t pid = -1;
    int e = posix_spawn(&pid, "/bin/sh", &acoes, &atributos, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&atributos);
    posix_spawn_file_actions_destroy(&acoes);
    close(para_filho[0]);
    close(do_filho[1]);
    if (e != 0) {
        close(para_filho[1]);
        close(do_filho[0]);
        return "";
    }
    // A entrada é pequena (um JSON); quem não a lê não trava o falso: o SIGPIPE está ignorado.
    signal(SIGPIPE, SIG_IGN);
    std::size_t feito = 0;
    while (feito < entrada.size()) {
        ssize_t n = write(para_filho[1], entrada.data() + feito, entrada.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        feito += static_cast<std::size_t>(n);
    }
    close(para_filho[1]);
    std::string saida;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(prazo_s > 0 ? prazo_s : 15);
    char buf[4096];
    for (;;) {
        auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        if (falta.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{do_filho[0], POLLIN, 0};
        int k = poll(&p, 1, static_cast<int>(falta.count()));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) continue;
        ssize_t n = read(do_filho[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        saida.append(buf, static_cast<std::size_t>(n));
    }
    close(do_filho[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return saida;
}

// "aguardar <arquivo>": a vez fica aberta até o arquivo existir (no máximo 2 min), para o teste ver
// a sessão trabalhando sem depender de relógio.
void aguardar_se_pedido(const std::string& pedido) {
    const std::string prefixo = "aguardar ";
    if (pedido.rfind(prefixo, 0) != 0) return;
    const std::string arquivo = pedido.substr(prefixo.size());
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    struct stat st {};
    while (stat(arquivo.c_str(), &st) != 0 && std::chrono::steady_clock::now() < limite) usleep(20000);
}

class Sessao {
public:
    explicit Sessao(const std::vector<std::string>& args) {
        std::string retomar = valor_de(args, "--resume");
        retomada_ = !retomar.empty();
        // Como o claude: bifurcar abre uma sessão nova, com a conversa copiada até a mensagem pedida.
        const bool bifurcar = retomada_ && std::find(args.begin(), args.end(), "--fork-session") != args.end();
        id_ = retomada_ && !bifurcar ? retomar : uuid_novo();
        char buf[4096];
        pasta_ = getcwd(buf, sizeof buf) ? buf : ".";
        std::string projeto = pasta_;
        for (auto& c : projeto)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
        std::string pasta_do_projeto = pasta_de_configuracao() + "/projects/" + projeto;
        transcript_ = pasta_do_projeto + "/" + id_ + ".jsonl";
        std::string caminho;
        for (std::size_t i = 1; i <= pasta_do_projeto.size(); ++i)
            if (i == pasta_do_projeto.size() || pasta_do_projeto[i] == '/')
                mkdir(pasta_do_projeto.substr(0, i).c_str(), 0700);
        // Como o Claude Code, a cópia só vai ao disco com a primeira mensagem da sessão nova.
        if (bifurcar) copia_ = {pasta_do_projeto + "/" + retomar + ".jsonl", valor_de(args, "--resume-session-at")};
        std::string arquivo = valor_de(args, "--settings");
        if (!arquivo.empty()) {
            std::ifstream f(arquivo);
            std::stringstream ss;
            ss << f.rdbuf();
            auto v = json::parse(ss.str(), nullptr, false);
            if (v.is_object()) configuracoes_ = std::move(v);
        }
    }

    const std::string& id() const { return id_; }
    const std::string& transcript() const { return transcript_; }

    // As linhas do transcript de origem até a de `uuid` (inclusive; todas sem ela) vão para o novo,
    // com o id desta sessão.
    void copiar_ate(const std::string& origem, const std::string& uuid) {
        std::ifstream f(origem);
        std::ofstream o(transcript_, std::ios::app);
        std::string linha;
        while (std::getline(f, linha)) {
            auto v = json::parse(linha, nullptr, false);
            if (v.is_object() && v.contains("sessionId")) {
                v["sessionId"] = id_;
                if (v.value("type", "") == "custom-title") {
                    // O título vai com o "type" na frente, como o Claude Code o escreve.
                    o << "{\"type\":\"custom-title\",\"customTitle\":" << v.value("customTitle", json("")).dump()
                      << ",\"sessionId\":" << json(id_).dump() << "}\n";
                } else {
                    o << v.dump() << "\n";
                }
            } else {
                o << linha << "\n";
            }
            if (v.is_object() && v.contains("uuid") && v["uuid"].is_string()) ultimo_ = v["uuid"];
            if (!uuid.empty() && v.is_object() && v.value("uuid", "") == uuid) break;
        }
    }
    const std::string& pasta() const { return pasta_; }
    bool retomada() const { return retomada_; }

    json base(const std::string& evento) const {
        return json{{"session_id", id_},
                    {"transcript_path", transcript_},
                    {"cwd", pasta_},
                    {"hook_event_name", evento},
                    {"permission_mode", "default"}};
    }

    // Roda os hooks de um evento, na ordem do arquivo; devolve as respostas (saída do comando ou
    // corpo do http).
    std::vector<std::string> hook(const std::string& evento, const json& corpo) {
        std::vector<std::string> respostas;
        if (!configuracoes_.contains("hooks") || !configuracoes_["hooks"].is_object()) return respostas;
        const json& grupos = configuracoes_["hooks"].value(evento, json::array());
        if (!grupos.is_array()) return respostas;
        const std::string texto = corpo.dump(-1, ' ', false, json::error_handler_t::replace);
        for (const auto& g : grupos) {
            if (!g.is_object() || !g.contains("hooks") || !g["hooks"].is_array()) continue;
            if (g.contains("matcher") && g["matcher"].is_string()) {
                // Só os eventos de ferramenta têm matcher: casa o nome da ferramenta.
                std::string nome = corpo.value("tool_name", "");
                std::string m = g["matcher"];
                bool casa = false;
                std::size_t i = 0;
                while (i <= m.size()) {
                    auto f = m.find('|', i);
                    if (f == std::string::npos) f = m.size();
                    if (m.substr(i, f - i) == nome) casa = true;
                    i = f + 1;
                }
                if (!casa) continue;
            }
            for (const auto& h : g["hooks"]) {
                if (!h.is_object()) continue;
                const std::string tipo = h.value("type", "");
                const int prazo = h.value("timeout", 60);
                if (tipo == "command") {
                    respostas.push_back(rodar_comando(h.value("command", ""), texto, prazo));
                } else if (tipo == "http") {
                    std::vector<std::string> permitidas;
                    if (h.contains("allowedEnvVars") && h["allowedEnvVars"].is_array())
                        for (const auto& v : h["allowedEnvVars"])
                            if (v.is_string()) permitidas.push_back(v);
                    std::vector<std::pair<std::string, std::string>> cab;
                    if (h.contains("headers") && h["headers"].is_object())
                        for (auto it = h["headers"].begin(); it != h["headers"].end(); ++it)
                            if (it.value().is_string()) cab.emplace_back(it.key(), expandir(it.value(), permitidas));
                    respostas.push_back(postar(h.value("url", ""), cab, texto, prazo).corpo);
                }
            }
        }
        return respostas;
    }

    // A linha de status do terminal: o comando de "statusLine" com o estado da sessão na entrada.
    std::string linha_de_status() {
        if (!configuracoes_.contains("statusLine") || !configuracoes_["statusLine"].is_object()) return "";
        const json& sl = configuracoes_["statusLine"];
        if (sl.value("type", "") != "command") return "";
        ++voltas_;
        json estado = {{"hook_event_name", "Status"},
                       {"session_id", id_},
                       {"transcript_path", transcript_},
                       {"cwd", pasta_},
                       {"model", {{"id", "claude-falso-1"}, {"display_name", "Falso Opus"}}},
                       {"workspace", {{"current_dir", pasta_}, {"project_dir", pasta_}}},
                       {"version", "0.0.0-falso"},
                       {"output_style", {{"name", "default"}}},
                       {"cost", {{"total_cost_usd", 0.01 * voltas_}, {"total_duration_ms", 1000 * voltas_}}},
                       {"context_window",
                        {{"used_percentage", 10 + voltas_},
                         {"context_window_size", 200000},
                         {"total_input_tokens", 1000 * voltas_},
                         {"total_output_tokens", 100 * voltas_}}}};
        return rodar_comando(sl.value("command", ""), estado.dump(), 5);
    }

    // Uma linha no transcript, encadeada na anterior.
    void transcrever(const std::string& tipo, json mensagem) {
        if (auto copia = std::exchange(copia_, std::nullopt)) copiar_ate(copia->first, copia->second);
        json linha = {{"parentUuid", ultimo_.empty() ? json(nullptr) : json(ultimo_)},
                      {"isSidechain", false},
                      {"userType", "external"},
                      {"cwd", pasta_},
                      {"sessionId", id_},
                      {"version", "0.0.0-falso"},
                      {"type", tipo},
                      {"message", std::move(mensagem)},
                      {"uuid", uuid_novo()},
                      {"timestamp", agora_iso()}};
        ultimo_ = linha["uuid"];
        std::string texto = linha.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        int fd = open(transcript_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!write(fd, texto.data(), texto.size());
            close(fd);
        }
    }

    // O título que a pessoa deu, como o Claude Code grava no transcript.
    void titular(const std::string& titulo) {
        // Na ordem do Claude Code: o "type" primeiro (o leitor dos títulos olha o começo da linha).
        std::string texto = "{\"type\":\"custom-title\",\"customTitle\":" +
                            json(titulo).dump(-1, ' ', false, json::error_handler_t::replace) + ",\"sessionId\":" +
                            json(id_).dump() + "}\n";
        int fd = open(transcript_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!write(fd, texto.data(), texto.size());
            close(fd);
        }
    }

    void comecar() {
        json c = base("SessionStart");
        c["source"] = retomada_ ? "resume" : "startup";
        hook("SessionStart", c);
    }

    void acabar(const std::string& motivo) {
        json c = base("SessionEnd");
        c["reason"] = motivo;
        hook("SessionEnd", c);
    }

private:
    bool retomada_ = false;
    std::string id_, pasta_, transcript_, ultimo_;
    // Bifurcação ainda não gravada: o transcript de origem e a mensagem até onde copiar.
    std::optional<std::pair<std::string, std::string>> copia_;
    json configuracoes_ = json::object();
    int voltas_ = 0;
};

std::string texto_do_pedido(const json& mensagem) {
    const json& conteudo = mensagem.value("content", json());
    if (conteudo.is_string()) return conteudo;
    std::string r;
    if (conteudo.is_array())
        for (const auto& b : conteudo)
            if (b.is_object() && b.value("type", "") == "text" && b.contains("text") && b["text"].is_string()) {
                if (!r.empty()) r += "\n";
                r += b["text"].get<std::string>();
            }
    return r;
}

void linha_json(const json& v) { escrever_fd(1, v.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"); }

json resposta_de_controle(const std::string& id, json corpo) {
    return json{{"type", "control_response"},
                {"response", {{"subtype", "success"}, {"request_id", id}, {"response", std::move(corpo)}}}};
}

void pedido_de_controle(Sessao& sessao, const json& v, const json& ctl) {
    const json& pedido = v.value("request", json::object());
    const std::string id = v.value("request_id", "");
    const std::string subtipo = pedido.is_object() ? pedido.value("subtype", "") : "";
    if (subtipo == "initialize") {
        linha_json(resposta_de_controle(
            id, {{"commands", json::array({{{"name", "compact"}, {"description", "Resume a conversa"}, {"argumentHint", ""}},
                                           {{"name", "clear"}, {"description", "Limpa a conversa"}, {"argumentHint", ""}}})},
                 {"models", json::array({{{"value", "claude-falso-1"}, {"displayName", "Falso Opus"}, {"description", "o modelo do falso"}}})},
                 {"claude_code_version", "0.0.0-falso"},
                 {"current_permission_mode", "default"},
                 {"output_style", "default"},
                 {"available_output_styles", json::array({"default"})}}));
    } else if (subtipo == "get_usage") {
        json limites = ctl.contains("limites") ? ctl["limites"]
                                               : json{{"five_hour", {{"utilization", 42}, {"resets_at", 1760000000}}},
                                                      {"seven_day", {{"utilization", 7.5}, {"resets_at", 1760500000}}}};
        linha_json(resposta_de_controle(id, {{"rate_limits", limites}}));
    } else if (subtipo == "interrupt" || subtipo == "set_model") {
        linha_json(resposta_de_controle(id, json::object()));
    } else if (subtipo == "set_permission_mode") {
        linha_json(resposta_de_controle(id, {{"mode", pedido.value("mode", "")}}));
    } else if (subtipo == "rename_session") {
        // Como o Claude Code: o título vai ao transcript e o stream anuncia a troca.
        const std::string titulo = pedido.value("title", "");
        sessao.titular(titulo);
        linha_json(resposta_de_controle(id, json::object()));
        linha_json({{"type", "system"}, {"subtype", "session_title_changed"}, {"title", titulo}, {"session_id", sessao.id()}});
    } else if (subtipo == "rewind_files") {
        // Como os pontos de controle do Claude Code: o ensaio diz o que volta; o de verdade volta. Cada
        // pedido vai, numa linha JSON, ao arquivo de FALSO_CLAUDE_VOLTAS.
        if (const char* arquivo = std::getenv("FALSO_CLAUDE_VOLTAS")) {
            std::ofstream(arquivo, std::ios::app) << json(pedido).dump() << "\n";
        }
        if (pedido.value("dry_run", false))
            linha_json(resposta_de_controle(id, {{"canRewind", true},
                                                 {"filesChanged", json::array({sessao.pasta() + "/a.txt", sessao.pasta() + "/b.txt"})},
                                                 {"insertions", 3},
                                                 {"deletions", 1}}));
        else
            linha_json(resposta_de_controle(id, {{"canRewind", true}}));
    } else if (subtipo == "remote_control" && ler_controle().value("remoto", "") == "falhar") {
        // Lido a cada pedido: o teste troca o controle com o claude rodando.
        linha_json(json{{"type", "control_response"},
                        {"response", {{"subtype", "error"}, {"request_id", id}, {"error", "falso-claude: controle remoto indisponível"}}}});
    } else if (subtipo == "remote_control") {
        json r = json::object();
        if (pedido.value("enabled", false)) r["session_url"] = "https://claude.ai/code/session_" + sessao.id().substr(0, 8);
        linha_json(resposta_de_controle(id, r));
    } else {
        linha_json(json{{"type", "control_response"},
                        {"response", {{"subtype", "error"}, {"request_id", id}, {"error", "falso-claude: pedido não tratado: " + subtipo}}}});
    }
}

// Pede permissão pelo stream-json (can_use_tool, como o "--permission-prompt-tool stdio" faz) e
// espera a resposta do UVO; os pedidos de controle que chegam nesse meio são respondidos. Devolve o
// "behavior" da resposta ("sem resposta" no fim da entrada).
json pedir_permissao_de(Sessao& sessao, const std::string& ferramenta, const json& entrada, const json& ctl);

std::string pedir_permissao(Sessao& sessao, const std::string& comando, const json& ctl) {
    json r = pedir_permissao_de(sessao, "Bash", {{"command", comando}, {"description", "comando pedido no teste"}}, ctl);
    return r.is_object() ? r.value("behavior", "?") : r.get<std::string>();
}

// O pedido de permissão de uma ferramenta qualquer; devolve o corpo da resposta (ou o texto da falha).
json pedir_permissao_de(Sessao& sessao, const std::string& ferramenta, const json& entrada, const json& ctl) {
    static int pedidos = 0;
    const std::string id = "falso-permissao-" + std::to_string(++pedidos);
    linha_json({{"type", "control_request"},
                {"request_id", id},
                {"request",
                 {{"subtype", "can_use_tool"},
                  {"tool_name", ferramenta},
                  {"input", entrada},
                  {"tool_use_id", "toolu_falso_" + std::to_string(pedidos)},
                  {"permission_suggestions", json::array()}}}});
    std::string linha;
    while (ler_linha(linha)) {
        auto v = json::parse(linha, nullptr, false);
        if (!v.is_object()) continue;
        const std::string tipo = v.value("type", "");
        if (tipo == "control_request") {
            pedido_de_controle(sessao, v, ctl);
            continue;
        }
        if (tipo != "control_response" || !v.contains("response") || !v["response"].is_object()) continue;
        const json& r = v["response"];
        if (r.value("request_id", "") != id) continue;
        if (r.value("subtype", "") != "success") return "erro";
        const json& corpo = r.value("response", json::object());
        return corpo.is_object() ? corpo : json("?");
    }
    (void)sessao;
    return "sem resposta";
}

// "subagente <tipo>": abre um subagente (hooks PreToolUse da ferramenta Agent e SubagentStart) que
// roda até o UVO mandar o `stop_task` dele; a parada vai, numa linha JSON, ao arquivo de
// FALSO_CLAUDE_PARADAS e volta como task_notification "stopped". Devolve o texto da resposta.
std::string rodar_subagente(Sessao& sessao, const std::string& tipo, const json& ctl) {
    static int agentes = 0;
    const std::string id = "agente-falso-" + std::to_string(++agentes);
    json pre = sessao.base("PreToolUse");
    pre["tool_name"] = "Agent";
    pre["tool_input"] = {{"subagent_type", tipo}, {"description", "subagente do teste"}, {"prompt", "trabalhe"}};
    sessao.hook("PreToolUse", pre);
    json inicio = sessao.base("SubagentStart");
    inicio["agent_id"] = id;
    inicio["agent_type"] = tipo;
    sessao.hook("SubagentStart", inicio);
    std::string linha;
    while (ler_linha(linha)) {
        auto v = json::parse(linha, nullptr, false);
        if (!v.is_object() || v.value("type", "") != "control_request") continue;
        const json& pedido = v.value("request", json::object());
        if (!pedido.is_object() || pedido.value("subtype", "") != "stop_task") {
            pedido_de_controle(sessao, v, ctl);
            continue;
        }
        const std::string rid = v.value("request_id", "");
        if (pedido.value("task_id", "") != id) {
            linha_json(json{{"type", "control_response"},
                            {"response", {{"subtype", "error"}, {"request_id", rid}, {"error", "tarefa desconhecida"}}}});
            continue;
        }
        if (const char* arquivo = std::getenv("FALSO_CLAUDE_PARADAS")) {
            std::ofstream(arquivo, std::ios::app) << json{{"stop_task", id}, {"pid", getpid()}}.dump() << "\n";
        }
        linha_json(resposta_de_controle(rid, json::object()));
        linha_json({{"type", "system"}, {"subtype", "task_notification"}, {"task_id", id}, {"status", "stopped"},
                    {"session_id", sessao.id()}});
        return "subagente " + tipo + " parado";
    }
    return "subagente " + tipo + " sem parada";
}

// Uma vez da conversa: o pedido chega, a resposta sai aos pedaços e a vez acaba.
void responder_mensagem(Sessao& sessao, const json& v, const json& ctl) {
    const json& mensagem = v.value("message", json::object());
    const std::string pedido = texto_do_pedido(mensagem);
    json c = sessao.base("UserPromptSubmit");
    c["prompt"] = pedido;
    sessao.hook("UserPromptSubmit", c);
    sessao.transcrever("user", mensagem);

    // Como o Claude Code, cada vez começa com o init da sessão.
    linha_json({{"type", "system"},
                {"subtype", "init"},
                {"session_id", sessao.id()},
                {"cwd", sessao.pasta()},
                {"model", "claude-falso-1"},
                {"permissionMode", "default"}});
    std::string resposta = "Resposta do falso-claude: " + pedido;
    if (pedido.rfind("permissao ", 0) == 0)
        resposta = "permissão: " + pedir_permissao(sessao, pedido.substr(10), ctl);
    if (pedido.rfind("subagente ", 0) == 0) resposta = rodar_subagente(sessao, pedido.substr(10), ctl);
    if (pedido.rfind("rodar ", 0) == 0) {
        // Um Bash que roda até o arquivo existir: o tool_use vai ao transcript (e ao stream) antes da
        // espera, o resultado depois dela.
        static int rodadas = 0;
        const std::string id = "toolu_rodar_" + std::to_string(++rodadas);
        json uso_da_ferramenta = {{"id", "msg_rodar_" + std::to_string(rodadas)},
                                  {"type", "message"},
                                  {"role", "assistant"},
                                  {"model", "claude-falso-1"},
                                  {"content", json::array({{{"type", "tool_use"},
                                                            {"id", id},
                                                            {"name", "Bash"},
                                                            {"input", {{"command", "espera " + pedido.substr(6)},
                                                                       {"description", "espera o arquivo"}}}}})}};
        linha_json({{"type", "assistant"}, {"message", uso_da_ferramenta}, {"parent_tool_use_id", nullptr}, {"session_id", sessao.id()}});
        sessao.transcrever("assistant", uso_da_ferramenta);
        json pre = sessao.base("PreToolUse");
        pre["tool_name"] = "Bash";
        pre["tool_input"] = uso_da_ferramenta["content"][0]["input"];
        sessao.hook("PreToolUse", pre);
        aguardar_se_pedido("aguardar " + pedido.substr(6));
        sessao.transcrever("user", {{"role", "user"},
                                    {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "pronto"}}})}});
    }
    if (pedido.rfind("saida ", 0) == 0) {
        // Um Bash já acabado cuja saída tem N linhas (uma caixa de ferramenta longa).
        static int saidas = 0;
        const std::string id = "toolu_saida_" + std::to_string(++saidas);
        const int n = std::max(1, std::atoi(pedido.c_str() + 6));
        std::string saida;
        for (int i = 1; i <= n; ++i) saida += "linha " + std::to_string(i) + " da saída do comando\n";
        json uso_da_ferramenta = {{"id", "msg_saida_" + std::to_string(saidas)},
                                  {"type", "message"},
                                  {"role", "assistant"},
                                  {"model", "claude-falso-1"},
                                  {"content", json::array({{{"type", "tool_use"},
                                                            {"id", id},
                                                            {"name", "Bash"},
                                                            {"input", {{"command", "seq " + std::to_string(n)},
                                                                       {"description", "escreve a saída"}}}}})}};
        linha_json({{"type", "assistant"}, {"message", uso_da_ferramenta}, {"parent_tool_use_id", nullptr}, {"session_id", sessao.id()}});
        sessao.transcrever("assistant", uso_da_ferramenta);
        sessao.transcrever("user", {{"role", "user"},
                                    {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", saida}}})}});
        resposta = "saída de " + std::to_string(n) + " linhas";
    }
    if (pedido.rfind("lista ", 0) == 0) {
        // Uma resposta longa: uma lista de N itens em Markdown (cerca de 57 bytes cada).
        const int n = std::max(1, std::atoi(pedido.c_str() + 6));
        resposta = "Os arquivos:\n\n";
        for (int i = 1; i <= n; ++i)
            resposta += "- `src/modulo_" + std::to_string(i) + "/arquivo.cpp`: item " + std::to_string(i) + " da **lista**\n";
        resposta += "\nFim da lista de " + std::to_string(n) + " itens.";
    }
    if (pedido.rfind("paragrafos ", 0) == 0) {
        // Uma resposta de N parágrafos longos (uns 400 bytes cada): a altura de cada um muda com a
        // largura da conversa.
        const int n = std::max(1, std::atoi(pedido.c_str() + 11));
        resposta.clear();
        for (int i = 1; i <= n; ++i) {
            resposta += "Parágrafo " + std::to_string(i) + " da resposta:";
            for (int k = 0; k < 6; ++k) resposta += " um trecho de texto corrido que quebra em linhas conforme a largura,";
            resposta += " fim do parágrafo " + std::to_string(i) + ".\n\n";
        }
        resposta += "Fim dos " + std::to_string(n) + " parágrafos.";
    }
    if (pedido.rfind("editar ", 0) == 0) {
        // Um Edit de dez linhas que muda a 2 e a 9 (dois trechos); a resposta diz a entrada que valeu.
        std::string velho, novo;
        for (int i = 1; i <= 10; ++i) {
            velho += "linha " + std::to_string(i) + (i < 10 ? "\n" : "");
            novo += (i == 2 || i == 9 ? "NOVA " : "linha ") + std::to_string(i) + (i < 10 ? "\n" : "");
        }
        json entrada = {{"file_path", pedido.substr(7)}, {"old_string", velho}, {"new_string", novo}};
        json r = pedir_permissao_de(sessao, "Edit", entrada, ctl);
        if (r.is_object()) {
            const json& valeu = r.contains("updatedInput") ? r["updatedInput"] : entrada;
            resposta = "edição: " + r.value("behavior", std::string("?")) + " " + json(valeu.value("new_string", "")).dump();
        } else {
            resposta = "edição: " + r.get<std::string>();
        }
    }
    const std::string msg_id = "msg_falso_" + uuid_novo().substr(0, 8);
    const int pausa = ctl.value("pausa_ms", 40);
    linha_json({{"type", "system"}, {"subtype", "status"}, {"status", "requesting"}, {"session_id", sessao.id()}});
    auto evento = [&](json e) {
        linha_json({{"type", "stream_event"}, {"event", std::move(e)}, {"parent_tool_use_id", nullptr}, {"session_id", sessao.id()}});
    };
    evento({{"type", "message_start"},
            {"message", {{"id", msg_id}, {"type", "message"}, {"role", "assistant"}, {"model", "claude-falso-1"}, {"content", json::array()}}}});
    evento({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    // Pedaços de até 8 bytes, sem partir um caractere UTF-8; uma resposta longa ("lista"), em uns 40.
    const std::size_t pedaco = resposta.size() > 4096 ? resposta.size() / 40 : 8;
    const std::size_t metade = resposta.size() / 2;
    bool aguardou = false;
    for (std::size_t i = 0; i < resposta.size();) {
        if (!aguardou && i >= metade) {
            aguardar_se_pedido(pedido);
            aguardou = true;
        }
        std::size_t n = std::min<std::size_t>(pedaco, resposta.size() - i);
        while (i + n < resposta.size() && (static_cast<unsigned char>(resposta[i + n]) & 0xC0) == 0x80) ++n;
        evento({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", resposta.substr(i, n)}}}});
        i += n;
        if (pausa > 0) usleep(static_cast<useconds_t>(pausa) * 1000);
    }
    evento({{"type", "content_block_stop"}, {"index", 0}});
    json uso = {{"input_tokens", 120}, {"cache_creation_input_tokens", 0}, {"cache_read_input_tokens", 0}, {"output_tokens", 30}};
    evento({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", uso}});
    evento({{"type", "message_stop"}});
    json assistente = {{"id", msg_id},
                       {"type", "message"},
                       {"role", "assistant"},
                       {"model", "claude-falso-1"},
                       {"content", json::array({{{"type", "text"}, {"text", resposta}}})},
                       {"stop_reason", "end_turn"},
                       {"usage", uso}};
    linha_json({{"type", "assistant"}, {"message", assistente}, {"parent_tool_use_id", nullptr}, {"session_id", sessao.id()}});
    sessao.transcrever("assistant", assistente);

    json fim = sessao.base("Stop");
    fim["stop_hook_active"] = false;
    fim["last_assistant_message"] = resposta;
    sessao.hook("Stop", fim);
    linha_json({{"type", "result"},
                {"subtype", "success"},
                {"is_error", false},
                {"num_turns", 1},
                {"duration_ms", 50},
                {"result", resposta},
                {"session_id", sessao.id()},
                {"total_cost_usd", 0.0012},
                {"usage", uso},
                {"modelUsage",
                 {{"claude-falso-1", {{"inputTokens", 120}, {"outputTokens", 30}, {"cacheReadInputTokens", 0},
                                      {"cacheCreationInputTokens", 0}, {"contextWindow", 200000}}}}}});
}

// FALSO_CLAUDE_SEGURAR=<arquivo>: enquanto o arquivo existir (no máximo 2 min), a sessão canalizada
// não começa (nem a linha de início, nem o SessionStart), como um claude lento para abrir.
void segurar_o_comeco() {
    const char* arquivo = std::getenv("FALSO_CLAUDE_SEGURAR");
    if (!arquivo || !*arquivo) return;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    struct stat st {};
    while (stat(arquivo, &st) == 0 && std::chrono::steady_clock::now() < limite) usleep(20000);
}

int fluxo(const std::vector<std::string>& args, const json& ctl) {
    segurar_o_comeco();
    Sessao sessao(args);
    escrever_fd(1, json{{"type", "system"},
                        {"subtype", "init"},
                        {"session_id", sessao.id()},
                        {"pid", getpid()},
                        {"cwd", sessao.pasta()},
                        {"model", "claude-falso-1"},
                        {"permissionMode", "default"}}
                       .dump() +
                       "\n");
    sessao.comecar();
    bool ignorar_eof = false;
    std::string linha;
    while (ler_linha(linha)) {
        auto v = json::parse(linha, nullptr, false);
        if (v.is_object() && !v.contains("falso")) {
            const std::string tipo = v.value("type", "");
            if (tipo == "control_request") {
                pedido_de_controle(sessao, v, ctl);
                continue;
            }
            if (tipo == "control_response") continue;  // respostas aos pedidos do claude: nada pendente aqui
            if (tipo == "user" && v.contains("message") && v["message"].is_object()) {
                if (texto_do_pedido(v["message"]) == "acabar") {
                    sessao.acabar("other");
                    return 0;
                }
                responder_mensagem(sessao, v, ctl);
                continue;
            }
        }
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
            const int depois = v.value("depois_ms", 0);
            if (depois > 0) {
                if (fork() != 0) continue;
                close(0);
                close(1);
                usleep(static_cast<useconds_t>(depois) * 1000);
            }
            for (int i = 1; i <= n; ++i) escrever_fd(2, prefixo + " " + std::to_string(i) + "\n");
            if (depois > 0) _exit(0);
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
        } else if (cmd == "sh") {
            escrever_fd(1, json{{"sh", rodar_comando(v.value("comando", std::string()), "", 15)}}.dump() + "\n");
        } else if (cmd == "dormir") {
            usleep(static_cast<useconds_t>(v.value("ms", 0)) * 1000);
        }
    }
    if (ignorar_eof) pendurar();
    sessao.acabar("other");
    return 0;
}

void mostrar_status(Sessao& sessao) {
    std::string s = sessao.linha_de_status();
    if (!s.empty()) std::cout << "status: " << s << std::endl;
}

// O .claude.json da conta: o da pasta pessoal para a principal, o da pasta da conta para as outras.
std::string arquivo_da_conta() {
    if (const char* c = std::getenv("CLAUDE_CONFIG_DIR")) return std::string(c) + "/.claude.json";
    const char* h = std::getenv("HOME");
    return std::string(h ? h : "") + "/.claude.json";
}

// O .claude.json da conta lido como objeto (vazio quando falta ou não se lê).
json ler_conta() {
    std::ifstream f(arquivo_da_conta());
    std::stringstream ss;
    ss << f.rdbuf();
    auto v = json::parse(ss.str(), nullptr, false);
    return v.is_object() ? v : json::object();
}

// Como o Claude Code: a pasta (ou uma acima dela) com o diálogo de confiança aceito.
bool pasta_confiavel(const json& conta, std::string pasta) {
    const json& projetos = conta.value("projects", json::object());
    if (!projetos.is_object()) return false;
    for (;;) {
        auto it = projetos.find(pasta);
        if (it != projetos.end() && it->is_object() && it->value("hasTrustDialogAccepted", false) == true) return true;
        auto barra = pasta.rfind('/');
        if (barra == std::string::npos || pasta == "/") return false;
        pasta = barra == 0 ? "/" : pasta.substr(0, barra);
    }
}

// O diálogo de confiança como o Claude Code o desenha (com "dialogo": "claude" no controle): réguas,
// as opções com o cursor ❯, a dica das teclas; as setas movem o cursor, Enter escolhe, Esc sai.
bool confiar_como_o_claude(const std::string& pasta) {
    termios antes{};
    bool tty = tcgetattr(0, &antes) == 0;
    if (tty) {
        termios cru = antes;
        cru.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        cru.c_cc[VMIN] = 1;
        cru.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &cru);
    }
    const std::vector<std::string> opcoes = {"Yes, I trust this folder", "No, exit"};
    int cursor = 0;
    auto desenhar = [&] {
        std::string t = "\x1b[2J\x1b[H";
        std::string regua;
        for (int i = 0; i < 60; ++i) regua += "\u2500";
        t += regua + "\r\n Do you trust the files in this folder?\r\n\r\n " + pasta + "\r\n\r\n";
        for (int i = 0; i < static_cast<int>(opcoes.size()); ++i)
            t += std::string(i == cursor ? " \u276f " : "   ") + std::to_string(i + 1) + ". " + opcoes[i] + "\r\n";
        t += "\r\n Enter to confirm \u00b7 Esc to cancel\r\n";
        escrever_fd(1, t);
    };
    desenhar();
    int escolha = -1;
    for (;;) {
        char c;
        if (read(0, &c, 1) != 1) break;
        if (c == '\r' || c == '\n') {
            escolha = cursor;
            break;
        }
        if (c != 0x1b) continue;
        pollfd p{0, POLLIN, 0};
        char seq[2];
        if (poll(&p, 1, 80) <= 0 || read(0, seq, 2) != 2 || seq[0] != '[') break;  // Esc sozinho: sai
        if (seq[1] == 'A' && cursor > 0) --cursor;
        if (seq[1] == 'B' && cursor + 1 < static_cast<int>(opcoes.size())) ++cursor;
        desenhar();
    }
    if (tty) tcsetattr(0, TCSANOW, &antes);
    escrever_fd(1, "\x1b[2J\x1b[H");
    return escolha == 0;
}

// O diálogo de confiança do terminal: "1" aceita (e fica gravado), qualquer outra resposta sai.
bool confiar_no_terminal(const std::string& pasta) {
    const std::string arquivo = arquivo_da_conta();
    json conta = ler_conta();
    if (pasta_confiavel(conta, pasta)) return true;
    if (ler_controle().value("dialogo", "") == "claude") {
        if (!confiar_como_o_claude(pasta)) return false;
        if (!conta.contains("projects") || !conta["projects"].is_object()) conta["projects"] = json::object();
        conta["projects"][pasta]["hasTrustDialogAccepted"] = true;
        std::ofstream(arquivo, std::ios::trunc) << conta.dump(2);
        return true;
    }
    std::cout << "Confia nos arquivos desta pasta? " << pasta << " (1 = sim, 2 = não)" << std::endl;
    std::string resposta;
    if (!std::getline(std::cin, resposta)) return false;
    if (!resposta.empty() && resposta.back() == '\r') resposta.pop_back();
    if (resposta != "1") return false;
    if (!conta.contains("projects") || !conta["projects"].is_object()) conta["projects"] = json::object();
    conta["projects"][pasta]["hasTrustDialogAccepted"] = true;
    std::ofstream(arquivo, std::ios::trunc) << conta.dump(2);
    return true;
}

// Conta sem login, com FALSO_CLAUDE_LOGIN=<arquivo> cujo texto é o modo, como o Claude Code desenha
// a tela (cores, cursor posicionado, tela limpa, linha redesenhada no lugar):
//   "sem_rede": não alcança o serviço, mostra por quê e sai com 1;
//   "pedir":    pede o login (o endereço e "Paste code here if prompted >") e espera o código numa
//               linha; com ele grava o login da conta e segue como sempre.
// Sem o arquivo, ou com a conta logada, segue como sempre (-1).
int login_no_terminal() {
    const char* arquivo = std::getenv("FALSO_CLAUDE_LOGIN");
    if (!arquivo) return -1;
    std::ifstream f(arquivo);
    std::string modo;
    std::getline(f, modo);
    const std::string credenciais = pasta_de_configuracao() + "/.credentials.json";
    if (modo.empty() || std::ifstream(credenciais)) return -1;
    const std::string esc = "\x1b[";
    // Tela limpa, cursor escondido e o giro redesenhado no lugar, como no começo do Claude Code.
    std::string t = esc + "?25l" + esc + "2J" + esc + "H";
    for (const char* giro : {"\u280b", "\u2819", "\u2839"}) t += "\r" + esc + "2K" + esc + "38;5;174m" + giro + esc + "39m Conectando\u2026";
    escrever_fd(1, t);
    if (modo == "sem_rede") {
        t = "\r" + esc + "2K" + esc + "G";
        t += esc + "2;3H" + esc + "1;31mUnable to connect to Anthropic services" + esc + "0m";
        t += esc + "4;3HFailed to connect to api.anthropic.com: " + esc + "33mERR_BAD_REQUEST" + esc + "39m";
        t += esc + "6;3H" + esc + "2mPlease check your internet connection and network settings." + esc + "22m";
        t += esc + "?25h\r\n";
        escrever_fd(1, t);
        return 1;
    }
    if (modo != "pedir") return -1;
    t = "\r" + esc + "2K" + esc + "2J" + esc + "H";
    t += esc + "2;2H" + esc + "1mBrowser didn't open? Use the url below to sign in" + esc + "22m";
    t += esc + "4;2H" + esc + "4mhttps://claude.ai/oauth/authorize?code=true&client_id=falso" + esc + "24m";
    t += esc + "6;2HPaste code here if prompted > " + esc + "?25h";
    escrever_fd(1, t);
    std::string codigo;
    if (!std::getline(std::cin, codigo)) return 1;
    if (!codigo.empty() && codigo.back() == '\r') codigo.pop_back();
    if (codigo.empty()) return 1;
    std::ofstream(credenciais, std::ios::trunc) << json{{"claudeAiOauth", {{"codigo", codigo}}}}.dump();
    escrever_fd(1, "\r\n" + esc + "32mLogin successful." + esc + "39m\r\n");
    return -1;
}

int terminal(const std::vector<std::string>& args) {
    std::cout << "falso-claude no terminal" << std::endl;
    if (int r = login_no_terminal(); r >= 0) return r;
    Sessao sessao(args);
    if (!confiar_no_terminal(sessao.pasta())) return 1;
    sessao.comecar();
    mostrar_status(sessao);
    std::string linha;
    while (std::getline(std::cin, linha)) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        if (linha == "sair") {
            sessao.acabar("prompt_input_exit");
            return 0;
        }
        json c = sessao.base("UserPromptSubmit");
        c["prompt"] = linha;
        sessao.hook("UserPromptSubmit", c);
        sessao.transcrever("user", json{{"role", "user"}, {"content", linha}});
        std::string resposta = "eco: " + linha;
        aguardar_se_pedido(linha);
        if (linha.rfind("permissao ", 0) == 0) {
            // Como o Claude Code no terminal: o pedido vai ao hook, que fica aberto até a decisão.
            json p = sessao.base("PermissionRequest");
            p["tool_name"] = "Bash";
            p["tool_input"] = {{"command", linha.substr(10)}, {"description", "comando pedido no teste"}};
            p["permission_suggestions"] = json::array();
            std::string comportamento = "nenhuma";
            for (const auto& r : sessao.hook("PermissionRequest", p)) {
                auto d = json::parse(r, nullptr, false);
                if (d.is_object() && d.contains("hookSpecificOutput") && d["hookSpecificOutput"].is_object()) {
                    const json& dec = d["hookSpecificOutput"].value("decision", json::object());
                    if (dec.is_object()) comportamento = dec.value("behavior", comportamento);
                }
            }
            resposta = "permissão: " + comportamento;
        }
        std::cout << resposta << std::endl;
        sessao.transcrever("assistant", json{{"role", "assistant"},
                                             {"model", "claude-falso-1"},
                                             {"content", json::array({{{"type", "text"}, {"text", resposta}}})}});
        json fim = sessao.base("Stop");
        fim["stop_hook_active"] = false;
        fim["last_assistant_message"] = resposta;
        sessao.hook("Stop", fim);
        mostrar_status(sessao);
    }
    sessao.acabar("other");
    return 0;
}

bool tem_par(const std::vector<std::string>& args, const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == a && args[i + 1] == b) return true;
    return false;
}

}  // namespace

// O `claude mcp` de servidores no escopo do usuário.
int mcp(const std::vector<std::string>& args, const json& ctl) {
    if (ctl.value("mcp", "") == "falhar") {
        std::cerr << "   \nError: falha pedida pelo teste\n";
        return 1;
    }
    const std::string arquivo = arquivo_da_conta();
    json conta = ler_conta();
    auto gravar = [&] {
        std::ofstream f(arquivo, std::ios::trunc);
        f << conta.dump(2);
    };
    json& servidores = conta["mcpServers"];
    if (!servidores.is_object()) servidores = json::object();
    const std::string sub = args.size() > 1 ? args[1] : "";
    if (sub == "add-json" && args.size() >= 4) {
        auto v = json::parse(args[3], nullptr, false);
        if (!v.is_object()) {
            std::cerr << "Error: Invalid JSON\n";
            return 1;
        }
        if (servidores.contains(args[2])) {
            std::cerr << "MCP server " << args[2] << " already exists in user config\n";
            return 1;
        }
        servidores[args[2]] = v;
        gravar();
        std::cout << "Added " << v.value("type", "stdio") << " MCP server " << args[2] << " to user config\n";
        return 0;
    }
    if (sub == "remove" && args.size() >= 3) {
        if (!servidores.contains(args[2])) {
            std::cerr << "No user-scoped MCP server found with name: " << args[2] << "\n";
            return 1;
        }
        servidores.erase(args[2]);
        gravar();
        std::cout << "Removed MCP server " << args[2] << " from user config\n";
        return 0;
    }
    if (sub == "list") {
        for (auto& [nome, v] : servidores.items())
            std::cout << nome << ": " << v.value("url", v.value("command", "")) << "\n";
        return 0;
    }
    std::cerr << "error: unknown command 'mcp " << sub << "'\n";
    return 1;
}

// Como o Claude Code ao começar uma sessão: reescreve o .claude.json da conta lido com perdas (um
// byte fora do UTF-8 vira U+FFFD; o que não é JSON vira um objeto novo) e com "numStartups" a mais.
void regravar_estado_da_conta() {
    std::ifstream f(arquivo_da_conta(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    f.close();
    // O texto com perdas: escrito como texto JSON (bytes ruins trocados) e lido de volta.
    const json lido = json::parse(json(ss.str()).dump(-1, ' ', false, json::error_handler_t::replace), nullptr, false);
    json conta = lido.is_string() ? json::parse(lido.get<std::string>(), nullptr, false) : json();
    if (!conta.is_object()) conta = json::object();
    conta["numStartups"] = conta.value("numStartups", 0) + 1;
    const std::string tmp = arquivo_da_conta() + ".tmp-falso";
    std::ofstream(tmp, std::ios::binary) << conta.dump(2);
    std::rename(tmp.c_str(), arquivo_da_conta().c_str());
}

int main(int argc, char** argv) {
    despejar(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const json ctl = ler_controle();
    // "regravar_estado": true no controle: cada sessão reescreve o .claude.json ao começar.
    const bool sessao = tem_par(args, "--input-format", "stream-json") ||
                        std::find(args.begin(), args.end(), "--settings") != args.end();
    if (sessao && ctl.value("regravar_estado", false)) regravar_estado_da_conta();
    if (args.size() >= 2 && args[0] == "auth" && args[1] == "logout") return auth_logout(ctl);
    if (!args.empty() && args[0] == "-p") return troca_de_uso(ctl);
    if (!args.empty() && args[0] == "mcp") return mcp(args, ctl);
    if (tem_par(args, "--input-format", "stream-json")) return fluxo(args, ctl);
    if (std::find(args.begin(), args.end(), "--settings") != args.end()) return terminal(args);
    std::cerr << "falso-claude: argumentos não entendidos\n";
    return 2;
}
