// Falso serviço Vastel para os testes: HTTP em 127.0.0.1 numa porta escolhida pelo sistema,
// escrita na saída padrão como "porta N\n". Serve até a entrada padrão fechar (o teste que o
// iniciou fecha o cano e o espera) ou até SIGTERM.
//
// O que ele atende, como o serviço de verdade:
//   POST /v1/auth/login        {email,password,rememberDevice} → {token,name,email,role}; 401 senha errada
//   POST /v1/tokens            portador: uma sessão → {token,uuid,expiresAt} (201); escopos recusados
//                              dão 400 {"error":"... a área 'x' ..."}; permissão "read" sem "artifacts"
//                              quando `so_projetos` está ligado dá 403
//   DELETE /v1/tokens/{uuid}   portador: o próprio token → 204; desconhecido → 404
//   GET /v1/artifacts/{slug}[/html]  portador: token vivo com a área artifacts (ou "*")
//   GET /v1/mcp/servers        portador: token vivo → os servidores de terceiros configurados
//   POST /mcp                  tools/call de artifact_list e repo_registry; JSON ou eventos
// Com o acesso de fora configurado ("acesso": {"id","segredo"}), todo pedido sem os dois
// cabeçalhos certos leva 403.
//
// Controle (fora da API):
//   POST /_falso/configurar    objeto mesclado por cima da configuração (ver `padrao`)
//   GET  /_falso/pedidos       os pedidos recebidos: [{metodo,caminho,cabecalhos:[[n,v]],corpo}]
//   GET  /_falso/tokens        os tokens criados: [{uuid,token,nome,permissao,escopos,revogado}]
//   "respostas": {"MÉTODO /caminho": [resposta, ...]} — respostas forçadas, gastas uma a uma:
//       {"status":N,"corpo":"...","tipo":"...","atraso_ms":N,"tamanho":N,"sem_resposta":true}
//       (`tamanho`: um corpo de N bytes "a"; `atraso_ms`: espera antes de responder;
//        `sem_resposta`: fecha a conexão sem responder).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

std::atomic<bool> parar{false};
std::mutex m;
std::condition_variable cv;
json cfg;
json pedidos = json::array();
json sessoes = json::array();
json tokens = json::array();  // {uuid, token, nome, permissao, escopos, revogado}

json padrao() {
    return json{
        {"usuarios", {{"ana@exemplo.com", {{"senha", "senha certa"}, {"nome", "Ana"}, {"papel", "dev"}}}}},
        {"acesso", nullptr},
        {"areas_recusadas", json::array()},
        {"so_projetos", false},
        {"mcp_formato", "json"},
        {"artefatos", json::object()},
        {"projetos", json::array()},
        {"repositorios", json::array()},
        {"membros", json::object()},
        {"servidores_mcp", json::array()},
        {"respostas", json::object()},
    };
}

std::string aleatorio(std::size_t n) {
    static std::mt19937_64 g{std::random_device{}()};
    static const char alfa[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string r;
    for (std::size_t i = 0; i < n; ++i) r += alfa[g() % 36];
    return r;
}

struct Pedido {
    std::string metodo, caminho, corpo;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string cabecalho(const std::string& nome) const {
        for (const auto& [n, v] : cabecalhos)
            if (strcasecmp(n.c_str(), nome.c_str()) == 0) return v;
        return {};
    }
};

struct Resposta {
    int status = 200;
    std::string corpo;
    std::string tipo = "application/json";
    int atraso_ms = 0;
    bool sem_resposta = false;
};

Resposta com_json(int status, const json& v) { return Resposta{status, v.dump(), "application/json"}; }

bool ler_pedido(int c, Pedido& p) {
    std::string bruto;
    char buf[8192];
    std::size_t fim_cabeca = std::string::npos, tamanho = 0;
    while (!parar) {
        pollfd pf{c, POLLIN, 0};
        if (::poll(&pf, 1, 100) <= 0) continue;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return false;
        bruto.append(buf, static_cast<std::size_t>(n));
        if (fim_cabeca == std::string::npos) {
            fim_cabeca = bruto.find("\r\n\r\n");
            if (fim_cabeca == std::string::npos) continue;
            std::size_t pos = bruto.find("\r\n");
            std::string linha = bruto.substr(0, pos);
            auto e1 = linha.find(' '), e2 = linha.rfind(' ');
            p.metodo = linha.substr(0, e1);
            p.caminho = linha.substr(e1 + 1, e2 - e1 - 1);
            while (pos < fim_cabeca) {
                auto prox = bruto.find("\r\n", pos + 2);
                std::string l = bruto.substr(pos + 2, prox - pos - 2);
                pos = prox;
                auto dois = l.find(':');
                if (dois == std::string::npos) continue;
                std::string valor = l.substr(dois + 1);
                if (!valor.empty() && valor.front() == ' ') valor.erase(0, 1);
                p.cabecalhos.emplace_back(l.substr(0, dois), valor);
            }
            auto cl = p.cabecalho("Content-Length");
            tamanho = cl.empty() ? 0 : std::stoul(cl);
        }
        if (bruto.size() >= fim_cabeca + 4 + tamanho) {
            p.corpo = bruto.substr(fim_cabeca + 4, tamanho);
            return true;
        }
    }
    return false;
}

void enviar(int c, const Resposta& r) {
    static const std::map<int, std::string> frases = {{200, "OK"},          {201, "Created"},   {204, "No Content"},
                                                      {400, "Bad Request"}, {401, "Unauthorized"},
                                                      {403, "Forbidden"},   {404, "Not Found"}, {429, "Too Many Requests"},
                                                      {500, "Internal Server Error"}};
    auto f = frases.find(r.status);
    std::string cabeca = "HTTP/1.1 " + std::to_string(r.status) + " " + (f == frases.end() ? "X" : f->second) + "\r\n";
    if (r.status != 204) {
        cabeca += "Content-Type: " + r.tipo + "\r\n";
        cabeca += "Content-Length: " + std::to_string(r.corpo.size()) + "\r\n";
    }
    cabeca += "Connection: close\r\n\r\n";
    std::string tudo = cabeca + (r.status == 204 ? std::string() : r.corpo);
    std::size_t enviado = 0;
    while (enviado < tudo.size()) {
        ssize_t n = ::send(c, tudo.data() + enviado, tudo.size() - enviado, MSG_NOSIGNAL);
        if (n <= 0) return;
        enviado += static_cast<std::size_t>(n);
    }
}

// Sob a trava `m`.
json* token_vivo(const std::string& portador) {
    for (auto& t : tokens)
        if ("Bearer " + t["token"].get<std::string>() == portador && !t["revogado"].get<bool>()) return &t;
    return nullptr;
}

bool tem_area(const json& t, const std::string& area) {
    for (const auto& e : t["escopos"])
        if (e == "*" || e == area) return true;
    return false;
}

json resposta_mcp(const json& rpc) {
    auto params = rpc.value("params", json::object());
    std::string nome = params.value("name", "");
    json args = params.value("arguments", json::object());
    json resultado;
    if (nome == "artifact_list") {
        json lista = json::array();
        for (auto& [slug, a] : cfg["artefatos"].items()) {
            if (args.contains("project") && a.value("project", "") != args["project"]) continue;
            json e = a;
            e["slug"] = slug;
            e.erase("html");
            lista.push_back(e);
        }
        resultado = json{{"artifacts", lista}};
    } else if (nome == "repo_registry") {
        if (args.contains("project")) {
            json repos = json::array();
            for (const auto& s : cfg["membros"].value(args["project"].get<std::string>(), json::array()))
                repos.push_back(json{{"slug", s}});
            resultado = json{{"repositories", repos}};
        } else {
            resultado = json{{"projects", cfg["projetos"]}, {"repositories", cfg["repositorios"]}};
        }
    } else {
        return json{{"jsonrpc", "2.0"}, {"id", rpc.value("id", json(nullptr))},
                    {"error", {{"code", -32602}, {"message", "ferramenta desconhecida: " + nome}}}};
    }
    return json{{"jsonrpc", "2.0"},
                {"id", rpc.value("id", json(nullptr))},
                {"result", {{"content", json::array({json{{"type", "text"}, {"text", resultado.dump()}}})}}}};
}

Resposta atender_api(const Pedido& p) {
    std::string caminho = p.caminho.substr(0, p.caminho.find('?'));
    // Respostas forçadas, na ordem.
    auto chave = p.metodo + " " + caminho;
    if (auto it = cfg["respostas"].find(chave); it != cfg["respostas"].end() && it->is_array() && !it->empty()) {
        json f = it->front();
        it->erase(it->begin());
        Resposta r;
        r.status = f.value("status", 200);
        r.corpo = f.contains("tamanho") ? std::string(f["tamanho"].get<std::size_t>(), 'a') : f.value("corpo", "");
        r.tipo = f.value("tipo", "application/json");
        r.atraso_ms = f.value("atraso_ms", 0);
        r.sem_resposta = f.value("sem_resposta", false);
        return r;
    }
    if (cfg["acesso"].is_object()) {
        if (p.cabecalho("CF-Access-Client-Id") != cfg["acesso"].value("id", "") ||
            p.cabecalho("CF-Access-Client-Secret") != cfg["acesso"].value("segredo", ""))
            return Resposta{403, "<html>Cloudflare Access</html>", "text/html"};
    }
    const std::string portador = p.cabecalho("Authorization");
    json corpo = json::parse(p.corpo.empty() ? "null" : p.corpo, nullptr, false);

    if (p.metodo == "POST" && caminho == "/v1/auth/login") {
        std::string email = corpo.is_object() ? corpo.value("email", "") : "";
        auto u = cfg["usuarios"].find(email);
        if (u == cfg["usuarios"].end() || (*u)["senha"] != corpo.value("password", ""))
            return com_json(401, {{"error", "credenciais inválidas"}});
        std::string sessao = "sessao-" + aleatorio(24);
        sessoes.push_back(sessao);
        return com_json(200, {{"token", sessao}, {"name", (*u)["nome"]}, {"email", email}, {"role", (*u)["papel"]}});
    }
    if (p.metodo == "POST" && caminho == "/v1/tokens") {
        bool sessao_ok = false;
        for (const auto& s : sessoes)
            if ("Bearer " + s.get<std::string>() == portador) sessao_ok = true;
        if (!sessao_ok) return com_json(401, {{"error", "sessão inválida"}});
        json escopos = corpo.value("scopes", json::array());
        for (const auto& a : cfg["areas_recusadas"])
            for (const auto& e : escopos)
                if (e == a) return com_json(400, {{"error", "o seu papel não permite a área '" + a.get<std::string>() + "'"}});
        if (cfg["so_projetos"].get<bool>() && corpo.value("permission", "") == "read" && escopos.size() > 1)
            return com_json(403, {{"error", "escopos demais"}});
        json t = {{"uuid", aleatorio(8) + "-" + aleatorio(4) + "-" + aleatorio(12)},
                  {"token", "vst_" + aleatorio(32)},
                  {"nome", corpo.value("name", "")},
                  {"permissao", corpo.value("permission", "")},
                  {"escopos", escopos},
                  {"revogado", false}};
        tokens.push_back(t);
        return com_json(201, {{"token", t["token"]}, {"uuid", t["uuid"]}, {"expiresAt", "2026-03-01T00:00:00Z"}});
    }
    if (p.metodo == "DELETE" && caminho.rfind("/v1/tokens/", 0) == 0) {
        std::string uuid = caminho.substr(11);
        for (auto& t : tokens)
            if (t["uuid"] == uuid && "Bearer " + t["token"].get<std::string>() == portador && !t["revogado"].get<bool>()) {
                t["revogado"] = true;
                return Resposta{204, "", "", 0, false};
            }
        return com_json(404, {{"error", "token não encontrado"}});
    }
    json* t = token_vivo(portador);
    if (!t) return com_json(401, {{"error", "token inválido"}, {"message", "token inválido ou revogado"}});
    if (p.metodo == "GET" && caminho.rfind("/v1/artifacts/", 0) == 0) {
        if (!tem_area(*t, "artifacts")) return com_json(403, {{"message", "o token não tem a área artifacts"}});
        std::string resto = caminho.substr(14);
        bool html = resto.size() > 5 && resto.substr(resto.size() - 5) == "/html";
        if (html) resto.resize(resto.size() - 5);
        auto a = cfg["artefatos"].find(resto);
        if (a == cfg["artefatos"].end()) return com_json(404, {{"message", "artefato não encontrado"}});
        if (html) return com_json(200, {{"html", (*a)["html"]}, {"version", (*a)["version"]}});
        return com_json(200, {{"title", (*a)["title"]}, {"url", (*a)["url"]}, {"version", (*a)["version"]}});
    }
    if (p.metodo == "GET" && caminho == "/v1/mcp/servers") return com_json(200, cfg["servidores_mcp"]);
    if (p.metodo == "POST" && caminho == "/mcp") {
        json r = resposta_mcp(corpo);
        if (cfg["mcp_formato"] == "eventos")
            return Resposta{200,
                            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
                            "event: message\r\ndata:  " + r.dump() + "  \r\n\r\n",
                            "text/event-stream"};
        return com_json(200, r);
    }
    return com_json(404, {{"error", "caminho desconhecido"}});
}

Resposta atender(const Pedido& p) {
    std::lock_guard l(m);
    if (p.caminho == "/_falso/configurar") {
        json v = json::parse(p.corpo, nullptr, false);
        if (v.is_object())
            for (auto& [k, x] : v.items()) cfg[k] = x;
        return com_json(200, cfg);
    }
    if (p.caminho == "/_falso/pedidos") return com_json(200, pedidos);
    if (p.caminho == "/_falso/tokens") return com_json(200, tokens);
    json reg = {{"metodo", p.metodo}, {"caminho", p.caminho}, {"cabecalhos", p.cabecalhos}, {"corpo", p.corpo}};
    pedidos.push_back(reg);
    return atender_api(p);
}

void conexao(int c) {
    Pedido p;
    if (ler_pedido(c, p)) {
        Resposta r = atender(p);
        if (r.atraso_ms > 0) {
            std::unique_lock l(m);
            cv.wait_for(l, std::chrono::milliseconds(r.atraso_ms), [] { return parar.load(); });
        }
        if (!r.sem_resposta && !parar) enviar(c, r);
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    cfg = padrao();
    int escuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    end.sin_port = 0;
    if (escuta < 0 || ::bind(escuta, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0 || ::listen(escuta, 64) != 0) {
        std::perror("falso-vastel");
        return 1;
    }
    socklen_t n = sizeof end;
    ::getsockname(escuta, reinterpret_cast<sockaddr*>(&end), &n);
    std::printf("porta %u\n", ntohs(end.sin_port));
    std::fflush(stdout);

    // Quem iniciou fecha a entrada (ou manda SIGTERM): o serviço termina.
    sigset_t termo;
    sigemptyset(&termo);
    sigaddset(&termo, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &termo, nullptr);
    std::vector<std::thread> conexoes;
    while (!parar) {
        pollfd fds[2] = {{escuta, POLLIN, 0}, {0, POLLIN, 0}};
        int r = ::poll(fds, 2, 100);
        timespec zero{};
        if (sigtimedwait(&termo, nullptr, &zero) == SIGTERM) break;
        if (r <= 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char b[64];
            if (::read(0, b, sizeof b) <= 0) break;
        }
        if (fds[0].revents & POLLIN) {
            int c = ::accept4(escuta, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) conexoes.emplace_back(conexao, c);
        }
    }
    {
        std::lock_guard l(m);
        parar = true;
    }
    cv.notify_all();
    for (auto& t : conexoes) t.join();
    ::close(escuta);
    return 0;
}
