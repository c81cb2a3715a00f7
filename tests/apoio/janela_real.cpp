#include "janela_real.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace uvo::teste {

namespace {

std::size_t ao_receber(char* p, std::size_t tam, std::size_t n, void* dados) {
    static_cast<std::string*>(dados)->append(p, tam * n);
    return tam * n;
}

std::uint16_t porta_livre() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&end), sizeof end);
    socklen_t n = sizeof end;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&end), &n);
    ::close(fd);
    return ntohs(end.sin_port);
}

}  // namespace

RespostaHttp http(const std::string& metodo, const std::string& url, const std::string& corpo,
                  std::chrono::milliseconds prazo) {
    static const bool iniciado = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)iniciado;
    RespostaHttp r;
    CURL* c = curl_easy_init();
    if (!c) {
        r.erro = "curl_easy_init";
        return r;
    }
    curl_slist* cab = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, metodo.c_str());
    if (metodo != "GET" && metodo != "DELETE") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cab);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(prazo.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ao_receber);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corpo);
    CURLcode res = curl_easy_perform(c);
    if (res == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    else
        r.erro = curl_easy_strerror(res);
    curl_slist_free_all(cab);
    curl_easy_cleanup(c);
    return r;
}

std::string base64_para_bytes(std::string_view texto) {
    auto valor = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string r;
    int bits = 0, acumulado = 0;
    for (char c : texto) {
        int v = valor(c);
        if (v < 0) continue;
        acumulado = (acumulado << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            r.push_back(static_cast<char>((acumulado >> bits) & 0xff));
        }
    }
    return r;
}

std::pair<std::uint32_t, std::uint32_t> tamanho_do_png(std::string_view png) {
    if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
    auto u32 = [&](std::size_t i) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[i + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[i + 2])) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[i + 3]));
    };
    return {u32(16), u32(20)};
}

TelaVirtual::TelaVirtual() {
    plataforma::Comando cmd;
    cmd.programa = "/usr/bin/Xvfb";
    cmd.argumentos = {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
    cmd.saida = plataforma::Fluxo::cano;
    cmd.erro = plataforma::Fluxo::nulo;
    cmd.nova_sessao = true;
    auto p = plataforma::Processo::iniciar(cmd);
    if (!p) return;
    auto saida = p->tomar_saida();
    std::string numero;
    char c;
    // O Xvfb escreve o número da tela e uma quebra de linha quando está pronto.
    while (true) {
        auto n = plataforma::ler_alguns(saida.fd(), &c, 1);
        if (!n || *n == 0 || c == '\n') break;
        numero.push_back(c);
    }
    xvfb_.emplace(std::move(*p));
    if (!numero.empty()) display_ = ":" + numero;
}

TelaVirtual::~TelaVirtual() {
    if (xvfb_) {
        (void)xvfb_->matar();
        (void)xvfb_->esperar();
    }
}

std::vector<std::pair<std::string, std::optional<std::string>>> ambiente_do_programa(
    const CasaTemporaria& casa, const std::string& display,
    std::vector<std::pair<std::string, std::optional<std::string>>> extras) {
    std::vector<std::pair<std::string, std::optional<std::string>>> amb = {
        {"HOME", casa.casa().string()},
        {"XDG_DATA_HOME", casa.dados().string()},
        {"XDG_CONFIG_HOME", (casa.raiz() / "config").string()},
        {"XDG_CACHE_HOME", (casa.raiz() / "cache").string()},
        {"XDG_RUNTIME_DIR", casa.run().string()},
        {"DISPLAY", display},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"UVO_P3_REGISTRO", std::nullopt},
        {"UVO_P3_CLAUDE", std::nullopt},
        {"UVO_P3_TOKEN", std::nullopt},
        {"UVO_P3_SAIR_APOS_S", std::nullopt},
        {"UVO_P3_ESTRESSE", std::nullopt},
        {"UVO_P3_ABRIR", std::nullopt},
        {"UVO_P3_SEM_SESSAO_INICIAL", std::nullopt},
        {"UVO_P3_DEPURAR_PORTA", std::nullopt},
        {"UVO_P3_EXPOR_GC", std::nullopt},
    };
    for (auto& e : extras) amb.push_back(std::move(e));
    return amb;
}

JanelaReal::JanelaReal(OpcoesDaJanela opcoes)
    : propria_(opcoes.casa ? nullptr : std::make_unique<CasaTemporaria>()),
      casa_(opcoes.casa ? opcoes.casa : propria_.get()) {
    if (tela_.display().empty()) {
        erro_ = "o Xvfb não subiu";
        return;
    }
    porta_ = porta_livre();
    plataforma::Comando cmd;
    cmd.programa = "/usr/bin/WebKitWebDriver";
    cmd.argumentos = {"--port=" + std::to_string(porta_)};
    auto amb = plataforma::AmbienteDoFilho::do_processo();
    for (const auto& [nome, valor] : ambiente_do_programa(*casa_, tela_.display(), opcoes.ambiente)) {
        if (valor)
            amb.definir(nome, *valor);
        else
            amb.remover(nome);
    }
    cmd.ambiente = std::move(amb);
    cmd.saida = plataforma::Fluxo::nulo;
    cmd.erro = plataforma::Fluxo::nulo;
    cmd.nova_sessao = true;
    auto p = plataforma::Processo::iniciar(cmd);
    if (!p) {
        erro_ = "WebKitWebDriver: " + p.error();
        return;
    }
    driver_.emplace(std::move(*p));
    const std::string base = "http://127.0.0.1:" + std::to_string(porta_);
    bool no_ar = false;
    for (int i = 0; i < 100 && !no_ar; ++i) {
        no_ar = http("GET", base + "/status", "", std::chrono::seconds(2)).status == 200;
        if (!no_ar) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!no_ar) {
        erro_ = "o WebKitWebDriver não respondeu";
        return;
    }
    Json args = Json::array();
    for (const auto& a : opcoes.argumentos) args.push_back(a);
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", opcoes.programa.string()}, {"args", args}}}}}}}};
    auto r = http("POST", base + "/session", escrever_compacto(caps), opcoes.prazo_da_sessao);
    if (r.status != 200) {
        erro_ = "nova sessão: " + std::to_string(r.status) + " " + r.erro + " " + r.corpo;
        return;
    }
    auto v = ler_json(r.corpo);
    if (!v || !(*v)["value"].contains("sessionId")) {
        erro_ = "nova sessão sem id: " + r.corpo;
        return;
    }
    sessao_ = (*v)["value"]["sessionId"].get<std::string>();
}

JanelaReal::~JanelaReal() {
    fechar();
    if (driver_) {
        (void)driver_->matar();
        (void)driver_->esperar();
    }
}

RespostaHttp JanelaReal::pedir(const std::string& metodo, const std::string& caminho, const Json& corpo,
                               std::chrono::milliseconds prazo) {
    return http(metodo, "http://127.0.0.1:" + std::to_string(porta_) + "/session/" + sessao_ + caminho,
                corpo.is_null() ? std::string() : escrever_compacto(corpo), prazo);
}

Json JanelaReal::executar(const std::string& script) {
    if (!pronta()) return Json{{"erro", "sem sessão"}};
    auto r = pedir("POST", "/execute/sync", Json{{"script", script}, {"args", Json::array()}});
    auto v = ler_json(r.corpo);
    if (!v) return Json{{"erro", "resposta ilegível: " + r.erro + r.corpo}};
    if (r.status != 200) return Json{{"erro", (*v)["value"].value("message", r.corpo)}};
    return (*v)["value"];
}

Json JanelaReal::executar_assincrono(const std::string& script) {
    if (!pronta()) return Json{{"erro", "sem sessão"}};
    auto r = pedir("POST", "/execute/async", Json{{"script", script}, {"args", Json::array()}});
    auto v = ler_json(r.corpo);
    if (!v) return Json{{"erro", "resposta ilegível: " + r.erro + r.corpo}};
    if (r.status != 200) return Json{{"erro", (*v)["value"].value("message", r.corpo)}};
    return (*v)["value"];
}

std::string JanelaReal::endereco() {
    if (!pronta()) return {};
    auto r = pedir("GET", "/url", Json());
    auto v = ler_json(r.corpo);
    if (!v || !(*v)["value"].is_string()) return {};
    return (*v)["value"].get<std::string>();
}

std::string JanelaReal::elemento(const std::string& css) {
    if (!pronta()) return {};
    auto r = pedir("POST", "/element", Json{{"using", "css selector"}, {"value", css}});
    auto v = ler_json(r.corpo);
    if (r.status != 200 || !v || !(*v)["value"].is_object()) return {};
    for (auto it = (*v)["value"].begin(); it != (*v)["value"].end(); ++it)
        if (it.key().starts_with("element") && it.value().is_string()) return it.value().get<std::string>();
    return {};
}

std::string JanelaReal::teclar(const std::string& css, const std::string& texto) {
    auto e = elemento(css);
    if (e.empty()) return "nenhum elemento casa com " + css;
    auto r = pedir("POST", "/element/" + e + "/value", Json{{"text", texto}});
    return r.status == 200 ? std::string() : std::to_string(r.status) + " " + r.erro + r.corpo;
}

std::string JanelaReal::clicar(const std::string& css) {
    auto e = elemento(css);
    if (e.empty()) return "nenhum elemento casa com " + css;
    auto r = pedir("POST", "/element/" + e + "/click", Json::object());
    return r.status == 200 ? std::string() : std::to_string(r.status) + " " + r.erro + r.corpo;
}

std::optional<int> JanelaReal::pid_do_driver() const {
    if (!driver_) return std::nullopt;
    return driver_->pid();
}

std::string JanelaReal::captura() {
    if (!pronta()) return {};
    executar_assincrono(
        "const cb = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => cb(true)));");
    auto r = pedir("GET", "/screenshot", Json());
    auto v = ler_json(r.corpo);
    if (!v || !(*v)["value"].is_string()) return {};
    return base64_para_bytes((*v)["value"].get<std::string>());
}

void JanelaReal::fechar() {
    if (sessao_.empty()) return;
    pedir("DELETE", "", Json(), std::chrono::seconds(20));
    sessao_.clear();
}

}  // namespace uvo::teste
