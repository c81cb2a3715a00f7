/*
 * Runs the real program on a virtual screen and drives it over WebDriver. `TelaVirtual` brings up
 * an Xvfb; the `JanelaReal` constructor prepares the environment, starts a WebKitWebDriver on a
 * drawn port and asks it for a session, which without `alvo` launches the program. After that the
 * page methods are HTTP requests built by `pedir`, while `xdotool` and `setxkbmap` act on the X
 * screen itself. A constructor step that fails leaves its reason in `erro_` and no session id.
 * Captures come back as PNG bytes, and `conferir_captura` compares their colours with what the
 * page says it paints.
 */
#include "janela_real.hpp"

#include "apoio/esperas.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <map>
#include <thread>

namespace uvo::teste {

namespace {

std::size_t ao_receber(char* p, std::size_t tam, std::size_t n, void* dados) {
    static_cast<std::string*>(dados)->append(p, tam * n);
    return tam * n;
}

}  // namespace

// Uma porta sorteada abaixo da faixa efêmera do sistema: ali o sistema não dá porta a ninguém
// (conexões de saída, ouvintes na porta 0 de outras suítes). Pode estar com outro programa: quem
// sobe o driver confere com `escuta_na_porta` e tenta outra.
std::uint16_t porta_sorteada() {
    // Stays in use when the file cannot be opened, since the read then leaves the variable
    // untouched.
    int baixa = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> baixa;
    // With 32768 the range is 10000 to 32767. If the ephemeral range starts very low, say at 1024,
    // the upper end becomes 10999, so there are at least 1000 ports to draw from.
    const int de = 10000, ate = std::max(de + 1000, baixa) - 1;
    std::random_device rd;
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(de, ate)(rd));
}

// O processo `pid` é quem escuta em 127.0.0.1:`porta`: o inode do ouvinte em /proc/net/tcp é um
// dos descritores dele.
bool escuta_na_porta(int pid, std::uint16_t porta) {
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", porta);
    std::ifstream tcp("/proc/net/tcp");
    std::string linha, inode;
    std::getline(tcp, linha);  // cabeçalho
    while (std::getline(tcp, linha)) {
        std::istringstream campos(linha);
        std::string sl, origem, destino, estado, filas, tempo, retrans, uid, tempo2, ino;
        if (!(campos >> sl >> origem >> destino >> estado >> filas >> tempo >> retrans >> uid >> tempo2 >> ino)) continue;
        if (origem == local && estado == "0A") inode = ino;  // 0A: LISTEN
    }
    if (inode.empty()) return false;
    // A descriptor that is a socket appears in /proc as a link to this text, so a match shows that
    // the socket belongs to this very process and not to another program on the same port.
    const std::string alvo = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        if (std::filesystem::read_symlink(e.path(), ec2).string() == alvo) return true;
    }
    return false;
}

RespostaHttp http(const std::string& metodo, const std::string& url, const std::string& corpo,
                  std::chrono::milliseconds prazo) {
    // curl's global start must happen once, before any handle; a static local is initialised a
    // single time even if threads arrive together.
    static const bool iniciado = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)iniciado;
    RespostaHttp r;
    CURL* c = curl_easy_init();
    if (!c) {
        r.erro = "curl_easy_init";
        return r;
    }
    // curl uses this list and `corpo` without copying them, so the list is freed only after the
    // transfer.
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
        // Each character adds six bits and a byte leaves once eight are waiting. For "TQ==", T is
        // 19 and Q is 16: 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4 = 77, the letter M; the
        // 4 bits left over are dropped and the padding was skipped above. Older bits stay on top
        // and the 0xff mask cuts them off.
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
    // 24 bytes are the 8 of the signature, 8 of length and type of the first block, then 4 of
    // width and 4 of height, hence offsets 16 and 20.
    if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
    auto u32 = [&](std::size_t i) {
        // PNG stores numbers with the high byte first: 00 00 06 40 is 1600. The step through
        // unsigned char keeps a byte from 0x80 up from turning negative and filling the upper
        // bits.
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[i + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[i + 2])) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[i + 3]));
    };
    return {u32(16), u32(20)};
}

std::optional<Imagem> ler_png(std::string_view png) {
    GdkPixbufLoader* carregador = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!carregador) return std::nullopt;
    bool ok = gdk_pixbuf_loader_write(carregador, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // The close comes first in the expression because the loader must be closed even when the
    // write failed.
    ok = gdk_pixbuf_loader_close(carregador, nullptr) && ok;
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(carregador) : nullptr;
    std::optional<Imagem> r;
    if (pb && gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pb) == 8) {
        Imagem img;
        img.largura = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pb));
        img.altura = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pb));
        // Rows may carry padding at the end, so the address uses the row stride and not width
        // times channels; with four channels the alpha is left out.
        const int canais = gdk_pixbuf_get_n_channels(pb), passo = gdk_pixbuf_get_rowstride(pb);
        const guchar* px = gdk_pixbuf_read_pixels(pb);
        img.rgb.reserve(std::size_t(img.largura) * img.altura * 3);
        for (std::uint32_t y = 0; y < img.altura; ++y)
            for (std::uint32_t x = 0; x < img.largura; ++x)
                for (int c = 0; c < 3; ++c) img.rgb.push_back(px[std::size_t(y) * passo + std::size_t(x) * canais + c]);
        r = std::move(img);
    }
    // The pixbuf belongs to the loader, so this comes after the pixels are copied.
    g_object_unref(carregador);
    return r;
}

CoresDaRegiao cores_da_regiao(const Imagem& img, int x, int y, int largura, int altura) {
    // The region is cut to the image; one wholly outside leaves nothing to count, and `fracao` is
    // then 0.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min<int>(static_cast<int>(img.largura), x + largura);
    const int y1 = std::min<int>(static_cast<int>(img.altura), y + altura);
    std::map<std::uint32_t, std::size_t> conta;
    std::size_t total = 0;
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i) {
            const std::uint8_t* p = &img.rgb[(std::size_t(j) * img.largura + std::size_t(i)) * 3];
            // The colour becomes one number, 0xRRGGBB: (255, 0, 16) is 0xFF0010, and the loop
            // below takes it apart again.
            ++conta[(std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]];
            ++total;
        }
    CoresDaRegiao r;
    r.distintas = conta.size();
    std::size_t melhor = 0;
    for (const auto& [cor, n] : conta)
        if (n > melhor) {
            melhor = n;
            r.dominante = {int(cor >> 16), int((cor >> 8) & 0xff), int(cor & 0xff)};
        }
    r.fracao = total ? double(melhor) / double(total) : 0;
    return r;
}

TelaVirtual::TelaVirtual() {
    plataforma::Comando cmd;
    cmd.programa = "/usr/bin/Xvfb";
    // Sem repetição automática: numa máquina cheia o xdotool pode ficar mais de meio segundo entre
    // apertar e soltar uma tecla, e a tela repetia o Enter (duas sessões) ou o Ctrl+Tab (volta à mesma).
    // Sem recomeço (-noreset): o Xvfb recomeça a tela quando o último cliente sai (a sonda abaixo, um
    // xdotool, um programa de apoio), e o cliente que se liga nesse meio tempo, como o programa, não
    // abre a tela (numa máquina cheia, uma em cada cinco vezes, com um cliente logo depois do outro);
    // o mapa de teclado do setxkbmap também voltaria ao padrão.
    cmd.argumentos = {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-r", "-noreset"};
    // `-displayfd 1` has Xvfb choose a free screen number and write it on its standard output, so
    // that has to be a pipe.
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
    // Kept before the number is checked, so that the destructor also ends an Xvfb that gave none.
    xvfb_.emplace(std::move(*p));
    if (numero.empty()) return;
    // O número sai quando o servidor já escuta; a tela vale quando um cliente se liga a ela e recebe
    // a resposta do começo, como o GTK do programa fará. Isso é esperado (o servidor pode estar na
    // fila do processador numa máquina cheia); o prazo folgado só pega um Xvfb que travou ou saiu.
    const std::string tela = ":" + numero;
    const bool aceita = esperar_ate([&] {
        auto fim = xvfb_->esperar_por(std::chrono::milliseconds(0));
        if (fim && fim->has_value()) return true;  // saiu: não adianta esperar
        int n = 0;
        xcb_connection_t* c = xcb_connect(tela.c_str(), &n);
        const int erro = xcb_connection_has_error(c);
        // xcb_connect returns an object even when it fails, and it has to be released in either
        // case.
        xcb_disconnect(c);
        return erro == 0;
    });
    // The wait also ends with true when Xvfb has exited, so its state is asked again; `display_`
    // is filled only for a live server that accepted a client.
    auto fim = xvfb_->esperar_por(std::chrono::milliseconds(0));
    if (aceita && fim && !fim->has_value()) display_ = tela;
}

TelaVirtual::~TelaVirtual() {
    if (xvfb_) {
        (void)xvfb_->matar();
        (void)xvfb_->esperar();
    }
}

// An entry with no value means the constructor takes the variable out of the child's environment
// instead of setting it, so what the tests inherited, such as the Wayland screen or the session
// bus, does not reach the program.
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
    // The caller's entries go last: the constructor applies the list in order, so they come after
    // a default of the same name.
    for (auto& e : extras) amb.push_back(std::move(e));
    return amb;
}

JanelaReal::JanelaReal(OpcoesDaJanela opcoes)
    : propria_(opcoes.casa ? nullptr : std::make_unique<CasaTemporaria>()),
      casa_(opcoes.casa ? opcoes.casa : propria_.get()),
      display_(opcoes.display) {
    if (opcoes.alvo.empty()) tela_.emplace();
    if (display().empty()) {
        erro_ = "o Xvfb não subiu";
        return;
    }
    auto amb = plataforma::AmbienteDoFilho::do_processo();
    for (const auto& [nome, valor] : ambiente_do_programa(*casa_, display(), opcoes.ambiente)) {
        if (valor)
            amb.definir(nome, *valor);
        else
            amb.remover(nome);
    }
    // O driver numa porta sorteada; se outro programa já estava nela (o driver sai, ou quem
    // responde não é ele), outra porta.
    for (int tentativa = 0; tentativa < 10 && !driver_; ++tentativa) {
        porta_ = porta_sorteada();
        plataforma::Comando cmd;
        cmd.programa = "/usr/bin/WebKitWebDriver";
        cmd.argumentos = {"--port=" + std::to_string(porta_)};
        if (!opcoes.alvo.empty()) cmd.argumentos.push_back("--target=" + opcoes.alvo);
        cmd.ambiente = amb;
        cmd.saida = plataforma::Fluxo::nulo;
        cmd.erro = plataforma::Fluxo::nulo;
        cmd.nova_sessao = true;
        auto p = plataforma::Processo::iniciar(cmd);
        if (!p) {
            erro_ = "WebKitWebDriver: " + p.error();
            return;
        }
        // Each try gets up to 60 seconds, and the 100 ms wait for the exit also sets the pace of
        // the loop.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool nosso = false, saiu = false;
        while (!nosso && !saiu && std::chrono::steady_clock::now() < limite) {
            auto fim = p->esperar_por(std::chrono::milliseconds(100));
            saiu = fim && fim->has_value();
            // Both tests are needed: the first shows that the listener is this driver and not
            // another one that took the port before, the second that it already answers requests.
            nosso = !saiu && escuta_na_porta(p->pid(), porta_) &&
                    http("GET", "http://127.0.0.1:" + std::to_string(porta_) + "/status", "", std::chrono::seconds(5)).status == 200;
        }
        if (nosso) {
            driver_.emplace(std::move(*p));
        } else if (!saiu) {
            (void)p->matar();
            (void)p->esperar();
        }
    }
    if (!driver_) {
        erro_ = "o WebKitWebDriver não respondeu";
        return;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(porta_);
    Json args = Json::array();
    for (const auto& a : opcoes.argumentos) args.push_back(a);
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", opcoes.programa.string()}, {"args", args}}}}}}}};
    // With `alvo` the target was given to the driver on its command line, so no program path goes
    // in the request.
    if (!opcoes.alvo.empty()) caps = {{"capabilities", Json::object()}};
    const auto antes_da_sessao = std::chrono::steady_clock::now();
    // The reply comes only when the program has started under the driver or failed to, so the time
    // measured around this call is that of the start.
    auto r = http("POST", base + "/session", escrever_compacto(caps), opcoes.prazo_da_sessao);
    tempo_da_sessao_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - antes_da_sessao);
    if (r.status != 200) {
        // O fim do registro do programa diz onde o começo parou (o driver só sabe que não veio).
        const std::string reg = ler_registro(*casa_);
        // Only the last 4000 bytes of the log go in: from 5000 the cut starts at 1000, and a
        // shorter log goes whole.
        erro_ = "nova sessão: " + std::to_string(r.status) + " " + r.erro + " " + r.corpo + "\nfim do registro do programa:\n" +
                reg.substr(reg.size() > 4000 ? reg.size() - 4000 : 0);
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
    // The session is closed first because the request goes through the driver, which must still be
    // running.
    fechar();
    if (driver_) {
        (void)driver_->matar();
        (void)driver_->esperar();
    }
}

RespostaHttp JanelaReal::pedir(const std::string& metodo, const std::string& caminho, const Json& corpo,
                               std::chrono::milliseconds prazo) {
    // An empty `caminho` addresses the session itself, which is how `fechar` ends it. A null
    // `corpo` sends nothing, which is not the same as an empty object: WebDriver wants a JSON
    // object on its POST commands.
    return http(metodo, "http://127.0.0.1:" + std::to_string(porta_) + "/session/" + sessao_ + caminho,
                corpo.is_null() ? std::string() : escrever_compacto(corpo), prazo);
}

// The script's own return value comes back as JSON; a failed call gives an object with the key
// `erro`, so a test that prints the result also shows the reason.
Json JanelaReal::executar(const std::string& script) {
    if (!pronta()) return Json{{"erro", "sem sessão"}};
    auto r = pedir("POST", "/execute/sync", Json{{"script", script}, {"args", Json::array()}});
    auto v = ler_json(r.corpo);
    if (!v) return Json{{"erro", "resposta ilegível: " + r.erro + r.corpo}};
    if (r.status != 200) return Json{{"erro", (*v)["value"].value("message", r.corpo)}};
    return (*v)["value"];
}

// The script must call its last argument, a function the driver adds, to finish. With a script
// deadline of 120 s the HTTP request waits 130 s, and with 30 s it waits 60 s, so the driver's own
// timeout reply can arrive before curl gives up.
Json JanelaReal::executar_assincrono(const std::string& script) {
    if (!pronta()) return Json{{"erro", "sem sessão"}};
    // O pedido HTTP espera o script inteiro, com folga além do prazo dele.
    auto r = pedir("POST", "/execute/async", Json{{"script", script}, {"args", Json::array()}},
                   std::max<std::chrono::milliseconds>(std::chrono::seconds(60), prazo_dos_scripts_ + std::chrono::seconds(10)));
    auto v = ler_json(r.corpo);
    if (!v) return Json{{"erro", "resposta ilegível: " + r.erro + r.corpo}};
    if (r.status != 200) return Json{{"erro", (*v)["value"].value("message", r.corpo)}};
    return (*v)["value"];
}

bool JanelaReal::prazo_dos_scripts(std::chrono::milliseconds prazo) {
    if (!pronta()) return false;
    if (pedir("POST", "/timeouts", Json{{"script", prazo.count()}}).status != 200) return false;
    // Stored only after the driver accepted it, because `executar_assincrono` sizes its HTTP wait
    // by this value.
    prazo_dos_scripts_ = prazo;
    return true;
}

bool JanelaReal::navegar(const std::string& url) {
    if (!pronta()) return false;
    return pedir("POST", "/url", Json{{"url", url}}).status == 200;
}

std::string JanelaReal::endereco() {
    if (!pronta()) return {};
    auto r = pedir("GET", "/url", Json());
    auto v = ler_json(r.corpo);
    if (!v || !(*v)["value"].is_string()) return {};
    return (*v)["value"].get<std::string>();
}

// Gives the driver's id for the first element that matches, or empty. The id is valid only while
// that element stays in the page, so the methods below look it up again at each call.
std::string JanelaReal::elemento(const std::string& css) {
    if (!pronta()) return {};
    auto r = pedir("POST", "/element", Json{{"using", "css selector"}, {"value", css}});
    auto v = ler_json(r.corpo);
    if (r.status != 200 || !v || !(*v)["value"].is_object()) return {};
    // The id comes in an object under a long fixed key starting with "element"; the prefix is
    // enough to find it.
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

std::string JanelaReal::entrar_no_quadro(const std::string& css) {
    auto e = elemento(css);
    if (e.empty()) return "nenhum elemento casa com " + css;
    // After this, scripts and element searches run inside the frame until `voltar_ao_topo`. The
    // key is the one the WebDriver standard fixes for element references.
    auto r = pedir("POST", "/frame", Json{{"id", Json{{"element-6066-11e4-a52e-4f735466cecf", e}}}});
    return r.status == 200 ? std::string() : std::to_string(r.status) + " " + r.erro + r.corpo;
}

std::string JanelaReal::voltar_ao_topo() {
    if (!pronta()) return "sem janela";
    auto r = pedir("POST", "/frame", Json{{"id", nullptr}});
    return r.status == 200 ? std::string() : std::to_string(r.status) + " " + r.erro + r.corpo;
}

std::optional<int> JanelaReal::pid_do_driver() const {
    if (!driver_) return std::nullopt;
    return driver_->pid();
}

std::string JanelaReal::pilhas_do_programa() const {
    auto driver = pid_do_driver();
    if (!driver) return "sem driver\n";
    // O programa é filho do driver.
    std::vector<int> pids;
    std::error_code erro;
    for (std::filesystem::directory_iterator it("/proc", erro), fim; !erro && it != fim; it.increment(erro)) {
        const std::string nome = it->path().filename().string();
        if (nome.empty() || !std::isdigit(static_cast<unsigned char>(nome[0]))) continue;
        std::string stat = ler_tudo(it->path() / "stat");
        // The name in parentheses may itself hold spaces or parentheses, so the fields are counted
        // from the last one.
        const auto fecha = stat.rfind(')');
        if (fecha == std::string::npos) continue;
        int pai = 0;
        // From "4321 (uvo-p3) S 4300" the scan starts at S, skips it and reads 4300, the parent;
        // the skipped field does not count in the result, hence 1.
        if (std::sscanf(stat.c_str() + fecha + 2, "%*c %d", &pai) != 1 || pai != *driver) continue;
        if (ler_tudo(it->path() / "comm").starts_with("uvo-p3")) pids.push_back(std::stoi(nome));
    }
    if (pids.empty()) return "o programa não está entre os filhos do driver\n";
    std::string r;
    for (int pid : pids) {
        // This snapshot is taken before gdb attaches, as gdb stops the threads and would change
        // the state shown.
        r += "threads de " + std::to_string(pid) + ":\n" + retrato_das_threads(pid);
        if (!std::filesystem::exists("/usr/bin/gdb")) continue;
        const std::string cmd = "timeout 60 /usr/bin/gdb -batch -nx -p " + std::to_string(pid) +
                                " -ex 'thread apply all bt' 2>&1";
        if (FILE* f = ::popen(cmd.c_str(), "r")) {
            char linha[4096];
            while (std::fgets(linha, sizeof linha, f)) r += linha;
            ::pclose(f);
        }
    }
    return r;
}

std::string JanelaReal::captura() {
    if (!pronta()) return {};
    // A frame callback runs before the painting, so the second one runs only after the first frame
    // had its turn; without it the capture could show the page as it was before the last change.
    executar_assincrono(
        "const cb = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => cb(true)));");
    auto r = pedir("GET", "/screenshot", Json());
    auto v = ler_json(r.corpo);
    if (!v || !(*v)["value"].is_string()) return {};
    return base64_para_bytes((*v)["value"].get<std::string>());
}

std::string JanelaReal::conferir_captura(const std::string& png) {
    auto img = ler_png(png);
    if (!img) return "a captura não é um PNG legível";
    // The page measures in CSS pixels and the capture in real ones, so they match only at scale 1.
    const Json tam = executar("return [innerWidth, innerHeight];");
    if (!tam.is_array() || tam.size() != 2 || tam[0] != img->largura || tam[1] != img->altura)
        return "a captura tem " + std::to_string(img->largura) + "x" + std::to_string(img->altura) + " e a página " +
               tam.dump();
    std::string problemas;
    if (cores_da_regiao(*img, 0, 0, int(img->largura), int(img->altura)).distintas < 16)
        problemas += "a captura quase não tem cores: a janela está vazia\n";
    // O fundo efetivo de cada região (o do primeiro ancestral com fundo opaco) e onde ela está.
    const Json regioes = executar(R"(
        const fundo = (e) => {
          for (; e; e = e.parentElement) {
            const m = getComputedStyle(e).backgroundColor.match(/^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/);
            if (m && (m[4] === undefined || Number(m[4]) === 1)) return [+m[1], +m[2], +m[3]];
            if (m && Number(m[4]) > 0) return null;  // translúcido: a cor na tela é uma mistura
          }
          return null;
        };
        return ['#lateral', '#cabeca', '#conversa'].map((sel) => {
          const e = document.querySelector(sel);
          if (!e || e.closest('[hidden]') || getComputedStyle(e).visibility === 'hidden') return null;
          const r = e.getBoundingClientRect();
          if (r.width < 40 || r.height < 20) return null;
          return {sel, x: Math.ceil(r.x), y: Math.ceil(r.y), w: Math.floor(r.width), h: Math.floor(r.height), cor: fundo(e)};
        }).filter((r) => r && r.cor);
    )");
    if (!regioes.is_array() || regioes.empty()) return problemas + "nenhuma região visível na página: " + regioes.dump();
    for (const auto& r : regioes) {
        // Text and icons cover part of a region, so what counts is its most frequent colour and
        // not each pixel.
        auto c = cores_da_regiao(*img, r["x"].get<int>(), r["y"].get<int>(), r["w"].get<int>(), r["h"].get<int>());
        bool igual = true;
        // A difference of 3 per channel is accepted: 30 on the page matches 33 in the capture but
        // not 34.
        for (int k = 0; k < 3; ++k) igual = igual && std::abs(c.dominante[k] - r["cor"][k].get<int>()) <= 3;
        if (!igual)
            problemas += r["sel"].get<std::string>() + ": na captura domina rgb(" + std::to_string(c.dominante[0]) + ", " +
                         std::to_string(c.dominante[1]) + ", " + std::to_string(c.dominante[2]) + "), a página pinta " +
                         r["cor"].dump() + "\n";
    }
    return problemas;
}

std::string JanelaReal::redimensionar(int largura, int altura) {
    if (!pronta()) return "sem sessão";
    auto r = pedir("POST", "/window/rect", Json{{"width", largura}, {"height", altura}});
    return r.status == 200 ? std::string() : std::to_string(r.status) + " " + r.erro + r.corpo;
}

namespace {

// Um programa do X na tela dada; vazio quando acabou bem.
std::string na_tela(const std::string& programa, const std::vector<std::string>& argumentos, const std::string& display) {
    plataforma::Comando cmd;
    cmd.programa = programa;
    cmd.argumentos = argumentos;
    auto amb = plataforma::AmbienteDoFilho::do_processo();
    // Changed only in the copy handed to the child; the test process keeps its own DISPLAY.
    amb.definir("DISPLAY", display);
    cmd.ambiente = std::move(amb);
    cmd.saida = plataforma::Fluxo::nulo;
    cmd.erro = plataforma::Fluxo::nulo;
    const auto nome = std::filesystem::path(programa).filename().string();
    auto p = plataforma::Processo::iniciar(cmd);
    if (!p) return nome + ": " + p.error();
    auto fim = p->esperar();
    if (!fim) return nome + ": " + fim.error();
    return fim->sucesso() ? std::string() : nome + " não deu certo";
}

}  // namespace

std::string JanelaReal::xdotool(const std::vector<std::string>& argumentos) {
    return na_tela("/usr/bin/xdotool", argumentos, display());
}

// The layout is kept by the X server, so it holds for the `xdotool` calls that follow.
std::string JanelaReal::setxkbmap(const std::vector<std::string>& argumentos) {
    return na_tela("/usr/bin/setxkbmap", argumentos, display());
}

void JanelaReal::fechar() {
    // Lets a test close early: the destructor calls this again and finds nothing to do.
    if (sessao_.empty()) return;
    pedir("DELETE", "", Json(), std::chrono::seconds(20));
    // Cleared whatever the driver answered, so the ended session is not asked for a second time.
    sessao_.clear();
}

}  // namespace uvo::teste
