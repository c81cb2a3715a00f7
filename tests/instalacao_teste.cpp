// O UVO instalado como um programa de mesa do Linux: `cmake --install` num prefixo temporário (os
// programas numa pasta só, com links em bin/; a entrada do menu, o ícone e o metainfo, conferidos
// pelo desktop-file-validate e pelo appstreamcli), o pacote .deb do cpack com as dependências que o
// dpkg-shlibdeps acha, e o programa instalado aberto numa janela de verdade e atualizado da versão
// desta construção para a seguinte pelo servidor de versões local, com as sessões voltando.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <set>

#include "apoio/janela_real.hpp"
#include "apoio/pagina.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/rodar_programa.hpp"
#include "apoio/servidor_https.hpp"
#include "lib/aplicacao/atualizador.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/processos_no_sistema.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path construcao = UVO_BINARIOS;
const std::string id = UVO_ID;
const std::string versao_atual = UVO_VERSAO_ATUAL;
const std::string versao_seguinte = UVO_VERSAO_SEGUINTE;
const fs::path lancamento = construcao / "uvo-p3-lancamento";
const std::string guardiao = "uvo-p3-guardiao";

// Os executáveis da pasta do programa (a lista do CMake).
std::vector<std::string> programas_da_pasta() {
    std::vector<std::string> r;
    std::string_view t = UVO_PROGRAMAS_DA_PASTA;
    while (!t.empty()) {
        auto fim = t.find(',');
        r.emplace_back(t.substr(0, fim));
        t.remove_prefix(fim == std::string_view::npos ? t.size() : fim + 1);
    }
    return r;
}

// `despido`: sem os símbolos de depuração, como instala o scripts/instalar.
Rodada instalar_em(const fs::path& prefixo, bool despido = false) {
    std::vector<std::string> args = {"--install", construcao.string(), "--prefix", prefixo.string()};
    if (despido) args.push_back("--strip");
    return rodar("/usr/bin/cmake", args);
}

std::string arquitetura_debian() {
    auto r = rodar("/usr/bin/dpkg", {"--print-architecture"});
    return r.saida.substr(0, r.saida.find('\n'));
}

// Os arquivos da pasta (só os nomes), em ordem.
std::vector<std::string> nomes_em(const fs::path& pasta) {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta, ec)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// A entrada do menu e o metainfo passam nas ferramentas do freedesktop e do AppStream, sem aviso.
void conferir_entrada_e_metainfo(const fs::path& share, const std::string& exec) {
    const fs::path entrada = share / "applications" / (id + ".desktop");
    auto d = rodar("/usr/bin/desktop-file-validate", {entrada.string()});
    EXPECT_EQ(d.codigo, 0) << d.saida << d.erro;
    EXPECT_EQ(d.saida + d.erro, "");
    const std::string texto = ler_tudo(entrada);
    // O programa instalado, o ícone do tema e a classe da janela, todos pelo mesmo nome.
    for (const std::string& linha : std::vector<std::string>{"Exec=" + exec, "Icon=" + id, "StartupWMClass=" + id,
                                                             "Type=Application", "Categories=Development;",
                                                             "Terminal=false"})
        EXPECT_NE(texto.find("\n" + linha + "\n"), std::string::npos) << linha << "\n" << texto;

    const fs::path metainfo = share / "metainfo" / (id + ".metainfo.xml");
    auto a = rodar("/usr/bin/appstreamcli", {"validate", "--no-net", "--pedantic", metainfo.string()});
    EXPECT_EQ(a.codigo, 0) << a.saida << a.erro;
    const std::string meta = ler_tudo(metainfo);
    EXPECT_NE(meta.find("<id>" + id + "</id>"), std::string::npos) << meta;
    EXPECT_NE(meta.find("<launchable type=\"desktop-id\">" + id + ".desktop</launchable>"), std::string::npos);
    EXPECT_NE(meta.find("<screenshot type=\"default\">"), std::string::npos);
    // A versão mais nova das notas é a desta construção (quem muda a versão escreve a nota dela).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(meta, m, std::regex("<release version=\"([^\"]+)\" date=\"[0-9-]+\"")));
    EXPECT_EQ(m[1], versao_atual);

    EXPECT_TRUE(fs::is_regular_file(share / "icons/hicolor/scalable/apps" / (id + ".svg")));
    const std::string png = ler_tudo(share / "icons/hicolor/256x256/apps" / (id + ".png"));
    EXPECT_EQ(tamanho_do_png(png), std::make_pair(256u, 256u));
    auto img = ler_png(png);
    ASSERT_TRUE(img);
    EXPECT_GT(cores_da_regiao(*img, 0, 0, 256, 256).distintas, 16u);  // desenhado, não uma cor só
}

}  // namespace

// Num prefixo com espaço: os programas na pasta do programa, links relativos em bin/, a entrada do
// menu com o Exec entre aspas, o ícone nos dois tamanhos e o metainfo, tudo validando.
TEST(Instalacao, PrefixoTemporarioTemProgramasEntradaIconeEMetainfo) {
    PastaTemporaria tmp;
    const fs::path prefixo = tmp / "prefixo com espaço";
    auto r = instalar_em(prefixo);
    ASSERT_EQ(r.codigo, 0) << r.saida << r.erro;

    const fs::path pasta = prefixo / UVO_PASTA_DO_PROGRAMA;
    auto programas = programas_da_pasta();
    std::sort(programas.begin(), programas.end());
    // Ao lado dos programas, o módulo da página do modo de diagnóstico.
    auto esperado = programas;
    esperado.emplace_back(UVO_MODULO_DA_PAGINA);
    std::sort(esperado.begin(), esperado.end());
    EXPECT_EQ(nomes_em(pasta), esperado);
    for (const auto& p : programas) {
        EXPECT_EQ(fs::status(pasta / p).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << p;
    }
    // O guardião das abas está onde o programa instalado o procura (ao lado de si), sem link em bin/.
    EXPECT_EQ(plataforma::guardiao_ao_lado_de(pasta / "uvo-p3").value_or(fs::path()), pasta / guardiao);
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefixo / "bin" / guardiao)));
    for (const std::string p : {"uvo-p3", "uvo-p3-ferramenta"}) {
        const fs::path link = prefixo / "bin" / p;
        ASSERT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), fs::path("..") / UVO_PASTA_DO_PROGRAMA / p);
        EXPECT_EQ(fs::canonical(link), fs::canonical(pasta / p));
    }
    // Os dois respondem pelo link, como do menu ou do PATH.
    auto v = rodar(prefixo / "bin/uvo-p3", {"--versao"});
    EXPECT_EQ(v.saida, "uvo-p3 " + versao_atual + "\n") << v.erro;
    auto f = rodar(prefixo / "bin/uvo-p3-ferramenta", {"--help"});
    EXPECT_TRUE(f.codigo.has_value()) << f.erro;

    conferir_entrada_e_metainfo(prefixo / "share", "\"" + (prefixo / "bin/uvo-p3").string() + "\"");
}

// O .deb do cpack: Depends pelas bibliotecas de verdade (WebKitGTK 4.1, GTK 3, libsecret...), os
// arquivos em /usr com a marca de pacote do sistema na pasta do programa, e a entrada do menu com o
// programa de /usr/bin.
TEST(Instalacao, PacoteDebTemAsDependenciasEAMarcaDoSistema) {
    PastaTemporaria tmp;
    OpcoesDeRodar op;
    op.limite = 300s;
    auto r = rodar("/usr/bin/cpack", {"-G", "DEB", "-B", tmp.caminho().string(), "--config",
                                      (construcao / "CPackConfig.cmake").string()}, op);
    ASSERT_EQ(r.codigo, 0) << r.saida << r.erro;
    const fs::path deb = tmp / ("uvo-p3_" + versao_atual + "_" + arquitetura_debian() + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << r.saida;

    auto campo = [&](const std::string& nome) {
        auto c = rodar("/usr/bin/dpkg-deb", {"-f", deb.string(), nome});
        EXPECT_EQ(c.codigo, 0) << c.erro;
        return c.saida;
    };
    EXPECT_EQ(campo("Package"), "uvo-p3\n");
    EXPECT_EQ(campo("Version"), versao_atual + "\n");
    const std::string depende = campo("Depends");
    for (const char* pacote : {"libwebkit2gtk-4.1-0 ", "libgtk-3-0 ", "libsecret-1-0", "libcurl4 ", "libsodium23 ",
                               "libzip4 ", "libicu", "libglib2.0-0 ", "libc6 "})
        EXPECT_NE(depende.find(pacote), std::string::npos) << pacote << " em " << depende;

    const fs::path raiz = tmp / "conteudo";
    auto x = rodar("/usr/bin/dpkg-deb", {"-x", deb.string(), raiz.string()});
    ASSERT_EQ(x.codigo, 0) << x.erro;
    const fs::path pasta = raiz / "usr" / UVO_PASTA_DO_PROGRAMA;
    auto esperado = programas_da_pasta();
    esperado.emplace_back(aplicacao::marca_de_pacote_do_sistema);
    esperado.emplace_back(UVO_MODULO_DA_PAGINA);
    std::sort(esperado.begin(), esperado.end());
    EXPECT_EQ(nomes_em(pasta), esperado);
    EXPECT_EQ(plataforma::guardiao_ao_lado_de(pasta / "uvo-p3").value_or(fs::path()), pasta / guardiao);
    EXPECT_EQ(fs::read_symlink(raiz / "usr/bin/uvo-p3"), fs::path("..") / UVO_PASTA_DO_PROGRAMA / "uvo-p3");
    // Sem os símbolos de depuração da construção.
    EXPECT_LT(fs::file_size(pasta / "uvo-p3"), fs::file_size(construcao / "uvo-p3"));
    EXPECT_LT(fs::file_size(pasta / guardiao), fs::file_size(construcao / guardiao));
    conferir_entrada_e_metainfo(raiz / "usr/share", "/usr/bin/uvo-p3");
}

namespace {

// O uvo-p3 instalado, aberto pelo teste como do menu (pelo link de bin/), numa tela virtual. Com o
// argumento de teste e o inspetor numa porta, para o driver se ligar a ele; o mesmo processo volta
// nessa porta depois da atualização, porque a versão nova começa com os mesmos argumentos.
class ProgramaInstalado {
public:
    ProgramaInstalado(const fs::path& programa, const CasaTemporaria& casa, const std::string& display) {
        porta_ = porta_livre();
        plataforma::Comando cmd;
        cmd.programa = programa;
        cmd.argumentos = {"--automacao"};
        auto amb = plataforma::AmbienteDoFilho::do_processo();
        for (const auto& [nome, valor] : ambiente_do_programa(casa, display, {{"UVO_P3_CLAUDE", falso_claude.string()}})) {
            if (valor)
                amb.definir(nome, *valor);
            else
                amb.remover(nome);
        }
        amb.definir("WEBKIT_INSPECTOR_SERVER", alvo());
        cmd.ambiente = std::move(amb);
        cmd.nova_sessao = true;
        auto p = plataforma::Processo::iniciar(cmd);
        if (!p) {
            erro_ = p.error();
            return;
        }
        processo_.emplace(std::move(*p));
    }
    ~ProgramaInstalado() {
        if (!processo_) return;
        auto fim = processo_->esperar_por(1ms);
        if (fim && *fim) return;
        (void)processo_->matar();
        (void)processo_->esperar();
    }
    ProgramaInstalado(const ProgramaInstalado&) = delete;
    ProgramaInstalado& operator=(const ProgramaInstalado&) = delete;

    const std::string& erro() const { return erro_; }
    int pid() const { return processo_ ? processo_->pid() : -1; }
    std::string alvo() const { return "127.0.0.1:" + std::to_string(porta_); }
    // O inspetor do programa atende (o driver já pode se ligar).
    bool escutando() const { return processo_ && escuta_na_porta(processo_->pid(), porta_); }
    plataforma::Processo& processo() { return *processo_; }

private:
    // Uma porta sorteada que ninguém prende agora.
    static std::uint16_t porta_livre() {
        for (;;) {
            const auto p = porta_sorteada();
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in end{};
            end.sin_family = AF_INET;
            end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            end.sin_port = htons(p);
            const bool livre = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&end), sizeof end) == 0;
            if (fd >= 0) ::close(fd);
            if (livre) return p;
        }
    }

    std::uint16_t porta_ = 0;
    std::optional<plataforma::Processo> processo_;
    std::string erro_;
};

// O driver ligado ao programa já aberto, depois da tela pronta que vem a partir de `desde` no registro.
std::unique_ptr<JanelaReal> ligar(ProgramaInstalado& p, const CasaTemporaria& casa, const std::string& display,
                                  std::size_t desde) {
    EXPECT_TRUE(esperar_que([&] { return ler_tudo(casa.registro()).find(" tela pronta · ", desde) != std::string::npos; }))
        << ler_tudo(casa.registro()).substr(desde);
    EXPECT_TRUE(esperar_que([&] { return p.escutando(); })) << "o inspetor não abriu em " << p.alvo();
    OpcoesDaJanela o;
    o.alvo = p.alvo();
    o.display = display;
    o.casa = &casa;
    return std::make_unique<JanelaReal>(std::move(o));
}

// A sessão claude da pasta, pronta e com o id da conversa: o id; senão vazio.
std::string esperar_sessao(JanelaReal& j, const fs::path& pasta) {
    auto v = esperar_na_pagina(j, "const s = tela.sessoes.find((s) => s.tipo === 'claude' && s.cwd === " +
                                      texto_js(pasta.string()) +
                                      ");"
                                      "return s && s.viva && s.canal && s.estado === 'pronta' && s.sessao ? s.sessao : null;");
    EXPECT_TRUE(v.is_string()) << na_pagina(j, "return tela.sessoes.map((s) => [s.id, s.tipo, s.cwd, s.estado, s.sessao]);").dump();
    return v.is_string() ? v.get<std::string>() : std::string();
}

// O texto da seção "Versão" das configurações quando ele satisfaz `cond` (JS sobre `t`).
Json texto_da_versao(JanelaReal& j, const std::string& cond) {
    return esperar_na_pagina(j, "const e = document.getElementById('config-versao-conteudo');"
                                "const t = e ? e.innerText : '';"
                                "return (" + cond + ") ? t : null;");
}

std::string texto_da_versao_agora(JanelaReal& j) {
    auto v = na_pagina(j, "const e = document.getElementById('config-versao-conteudo'); return e ? e.innerText : null;");
    return v.dump();
}

// As pastas dos filhos de aba que rodam debaixo de um guardião, filho direto do programa `pid`, cujo
// executável é `executavel` (pelo /proc: o que roda de fato, não o que a pasta tem).
std::set<fs::path> pastas_debaixo_do_guardiao(int pid, const fs::path& executavel) {
    std::set<fs::path> r;
    const auto todos = plataforma::listar_processos();
    for (const auto& g : todos) {
        std::error_code ec;
        if (g.ppid != pid || fs::read_symlink("/proc/" + std::to_string(g.pid) + "/exe", ec) != executavel) continue;
        for (const auto& f : todos) {
            if (f.ppid != g.pid || !f.vivo()) continue;
            if (auto cwd = fs::read_symlink("/proc/" + std::to_string(f.pid) + "/cwd", ec); !ec) r.insert(cwd);
        }
    }
    return r;
}

// As sessões das pastas rodam cada uma debaixo do guardião instalado.
bool sessoes_guardadas(int pid, const fs::path& executavel, const std::vector<fs::path>& pastas) {
    return esperar_que([&] {
        const auto guardadas = pastas_debaixo_do_guardiao(pid, executavel);
        return std::all_of(pastas.begin(), pastas.end(), [&](const fs::path& p) { return guardadas.contains(fs::canonical(p)); });
    });
}

const std::string kBotao = "#config-versao-conteudo .atu-botoes button";
const std::string kPrimario = "#config-versao-conteudo .atu-botoes button.primario";

}  // namespace

// O programa instalado (o link de bin/, não o da construção) abre na tela virtual com a classe da
// janela igual à da entrada do menu, e as sessões rodam debaixo do guardião instalado ao lado dele.
// A pessoa procura a atualização nas Configurações: com a marca do pacote do sistema na pasta, a
// mensagem manda ao gerenciador de pacotes e nada é baixado; sem ela, "Atualizar agora" baixa a
// versão seguinte do servidor local, troca a pasta do programa (numa cópia de antes do guardião, a
// versão seguinte o traz) e o mesmo processo volta na versão nova, com as duas sessões da pessoa
// reabertas nas suas pastas, debaixo do guardião que veio no pacote.
TEST(Instalacao, ProgramaInstaladoAbreEAtualizaParaASeguinteComAsSessoes) {
    PastaTemporaria tmp;
    const fs::path prefixo = tmp / "prefixo";
    auto inst = instalar_em(prefixo, true);
    ASSERT_EQ(inst.codigo, 0) << inst.saida << inst.erro;
    const fs::path pasta = prefixo / UVO_PASTA_DO_PROGRAMA;

    // A versão seguinte no servidor de versões, sem os símbolos de depuração como uma versão
    // publicada, empacotada e assinada pela ferramenta de lançamento com uma chave feita agora.
    ServidorHttps srv;
    ASSERT_TRUE(srv.erro().empty()) << srv.erro();
    auto chaves = rodar(lancamento, {"chaves", (tmp / "chave").string(), (tmp / "chave.pub").string()});
    ASSERT_EQ(chaves.codigo, 0) << chaves.erro;
    const std::string chave = chaves.saida.substr(0, chaves.saida.find('\n'));
    const fs::path seguinte = tmp / "seguinte";
    fs::create_directories(seguinte);
    std::vector<std::string> empacotar = {"empacotar", (tmp / "pacote.zip").string()};
    for (const auto& p : programas_da_pasta()) {
        const fs::path origem = p == "uvo-p3" ? construcao / "tests/uvo-p3-seguinte" : construcao / p;
        auto d = rodar("/usr/bin/strip", {"-o", (seguinte / p).string(), origem.string()});
        ASSERT_EQ(d.codigo, 0) << d.erro;
        empacotar.push_back((seguinte / p).string());
    }
    // Compactar os programas é o passo mais pesado: numa máquina cheia passa do minuto e meio da guarda
    // comum; a guarda aqui só pega um empacotador preso.
    OpcoesDeRodar sem_pressa;
    sem_pressa.limite = std::chrono::minutes(10);
    auto e = rodar(lancamento, empacotar, sem_pressa);
    ASSERT_EQ(e.codigo, 0) << e.erro;
    auto a = rodar(lancamento, {"assinar", "--chave", (tmp / "chave").string(), "--versao", versao_seguinte,
                                "--endereco", srv.endereco("/pacotes/pacote.zip"), "--notas", "a versão seguinte",
                                (tmp / "pacote.zip").string(), (tmp / "latest.json").string()});
    ASSERT_EQ(a.codigo, 0) << a.erro;
    srv.definir("/pacotes/pacote.zip", {200, ler_tudo(tmp / "pacote.zip")});
    srv.definir("/uvo/latest.json", {200, ler_tudo(tmp / "latest.json")});

    // A casa, com duas pastas de projeto confiáveis.
    CasaTemporaria casa;
    const fs::path projeto_a = casa.casa() / "projeto-a", projeto_b = casa.casa() / "projeto b";
    fs::create_directories(projeto_a);
    fs::create_directories(projeto_b);
    gravar(casa.casa() / ".claude.json", escrever_compacto(Json{{"projects",
                                                                 {{projeto_a.string(), {{"hasTrustDialogAccepted", true}}},
                                                                  {projeto_b.string(), {{"hasTrustDialogAccepted", true}}}}}}));

    TelaVirtual tela;
    ASSERT_FALSE(tela.display().empty()) << "o Xvfb não subiu";
    ProgramaInstalado programa(prefixo / "bin/uvo-p3", casa, tela.display());
    ASSERT_TRUE(programa.erro().empty()) << programa.erro();
    auto j = ligar(programa, casa, tela.display(), 0);
    ASSERT_TRUE(j->pronta()) << j->erro() << ler_tudo(casa.registro());

    // É o programa instalado que roda, e a janela tem a classe da entrada do menu (a doca junta as duas).
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(programa.pid()) + "/exe"), pasta / "uvo-p3");
    EXPECT_EQ(j->xdotool({"search", "--class", "^" + id + "$"}), "");
    EXPECT_EQ(j->xdotool({"search", "--classname", "^" + id + "$"}), "");

    // Preparo: o atualizador procura no servidor local (gancho de teste), e duas sessões abertas.
    auto gancho = j->executar_assincrono(
        "const cb = arguments[arguments.length - 1];"
        "fetch('/teste/atualizador', {method: 'POST', headers: {'content-type': 'application/json'}, body: " +
        texto_js(escrever_compacto(Json{{"manifesto", srv.endereco("/uvo/latest.json")},
                                        {"chave", chave},
                                        {"autoridades", srv.certificado().string()}})) +
        "}).then((r) => cb(r.status), (e) => cb(String(e)));");
    ASSERT_EQ(gancho, 200);
    ASSERT_NE(abrir(*j, "'claude', 'principal', " + texto_js(projeto_b.string())), 0u);
    ASSERT_NE(abrir(*j, "'claude', 'principal', " + texto_js(projeto_a.string())), 0u);
    const std::string sessao_b = esperar_sessao(*j, projeto_b), sessao_a = esperar_sessao(*j, projeto_a);
    ASSERT_FALSE(sessao_a.empty());
    ASSERT_FALSE(sessao_b.empty());
    // Uma conversa na sessão mostrada (a de A): ela volta com --resume; a de B, sem conversa, volta nova.
    ASSERT_EQ(clicar_contado(*j, "#capa-campo"), "");
    ASSERT_EQ(teclar(*j, "#capa-campo", "antes da atualização"), "");
    ASSERT_EQ(clicar_contado(*j, "#capa-enviar"), "");
    ASSERT_TRUE(verdadeiro(esperar_na_pagina(
        *j, "return document.getElementById('conversa').innerText.includes('Resposta do falso-claude: antes da atualização') && "
            "tela.selecionada.estado === 'pronta';")))
        << na_pagina(*j, "return [tela.selecionada.cwd, tela.selecionada.estado, document.getElementById('conversa').innerText];").dump();
    // Cada sessão é filha do guardião da pasta do programa instalado, não do da construção.
    EXPECT_TRUE(sessoes_guardadas(programa.pid(), pasta / guardiao, {projeto_a, projeto_b}))
        << ler_tudo(casa.registro());

    // 1. A pasta de um pacote do sistema: a pessoa procura, pede para atualizar e lê que é pelo
    // gerenciador de pacotes. Nada é baixado e as sessões seguem abertas.
    gravar(pasta / std::string(aplicacao::marca_de_pacote_do_sistema), "deb");
    ASSERT_EQ(clicar_contado(*j, "#abrir-config"), "");
    // A procura automática, 5 s depois do começo, vai ao servidor local quando o gancho veio antes
    // dela (acha a versão) e ao endereço do programa quando veio depois (falha, só no registro).
    // Depois dela, se a versão ainda não apareceu, a pessoa procura.
    const std::string disponivel = "UVO " + versao_seguinte + " disponível";
    bool achada = false;
    ASSERT_TRUE(esperar_que([&] {
        achada = texto_da_versao_agora(*j).find(disponivel) != std::string::npos;
        return achada || ler_tudo(casa.registro()).find(" atualização: falha ao procurar: ") != std::string::npos;
    })) << texto_da_versao_agora(*j) << ler_tudo(casa.registro());
    if (!achada) {
        ASSERT_TRUE(verdadeiro(texto_da_versao(*j, "t.includes('Procurar atualização')"))) << texto_da_versao_agora(*j);
        ASSERT_EQ(clicar_contado(*j, kBotao), "");
    }
    ASSERT_TRUE(verdadeiro(texto_da_versao(*j, "t.includes(" + texto_js(disponivel) + ")"))) << texto_da_versao_agora(*j);
    ASSERT_EQ(clicar_contado(*j, kPrimario), "");  // Atualizar
    ASSERT_TRUE(verdadeiro(texto_da_versao(*j, "t.includes('Atualizar agora')"))) << texto_da_versao_agora(*j);
    ASSERT_EQ(clicar_contado(*j, kPrimario), "");  // Atualizar agora
    const std::string recusa = "Não deu para instalar o UVO " + versao_seguinte +
                               ": esta cópia do UVO veio de um pacote do sistema (" + pasta.string() +
                               ") e quem a atualiza é o gerenciador de pacotes: instale a versão " + versao_seguinte +
                               " por ele (sudo apt install ./uvo-p3_" + versao_seguinte + "_" + arquitetura_debian() +
                               ".deb)";
    ASSERT_TRUE(verdadeiro(esperar_na_pagina(*j, "const e = document.querySelector('#config-versao-conteudo .atu-erro');"
                                                 "return e && e.textContent === " + texto_js(recusa) + ";")))
        << texto_da_versao_agora(*j);
    for (const auto& p : srv.pedidos()) EXPECT_FALSE(p.starts_with("/pacotes/")) << p;
    EXPECT_EQ(esperar_sessao(*j, projeto_a), sessao_a);
    EXPECT_EQ(esperar_sessao(*j, projeto_b), sessao_b);

    // 2. A pasta do usuário: "Tentar de novo" e "Atualizar agora" instalam a seguinte. A pasta é a
    // de uma cópia instalada antes do guardião (as abas já abertas seguem com o delas).
    fs::remove(pasta / std::string(aplicacao::marca_de_pacote_do_sistema));
    fs::remove(pasta / guardiao);
    const auto antes = ler_tudo(casa.registro()).size();
    EXPECT_EQ(ler_tudo(casa.registro()).find("abas sem guardião"), std::string::npos) << ler_tudo(casa.registro());
    ASSERT_EQ(clicar_contado(*j, kBotao), "");  // Tentar de novo
    ASSERT_TRUE(verdadeiro(texto_da_versao(*j, "t.includes(" + texto_js(disponivel) + ")"))) << texto_da_versao_agora(*j);
    ASSERT_EQ(clicar_contado(*j, kPrimario), "");
    ASSERT_TRUE(verdadeiro(texto_da_versao(*j, "t.includes('Atualizar agora')"))) << texto_da_versao_agora(*j);
    ASSERT_EQ(clicar_contado(*j, kPrimario), "");

    // O programa some e volta no mesmo processo, já na versão seguinte, e reabre as duas sessões.
    std::size_t volta = std::string::npos;
    ASSERT_TRUE(esperar_que([&] {
        const std::string reg = ler_tudo(casa.registro());
        const auto instalando = reg.find(" atualização: sessões encerradas, instalador rodando\n", antes);
        volta = instalando == std::string::npos ? std::string::npos : reg.find(" início · ", instalando);
        return volta != std::string::npos;
    })) << ler_tudo(casa.registro()).substr(antes);
    auto j2 = ligar(programa, casa, tela.display(), volta);
    j.reset();  // a sessão do driver com a versão velha acabou junto com ela
    ASSERT_TRUE(j2->pronta()) << j2->erro() << ler_tudo(casa.registro()).substr(volta);
    auto fim = programa.processo().esperar_por(1ms);
    EXPECT_TRUE(fim && !*fim) << "o processo do programa acabou";
    for (const auto& p : programas_da_pasta())
        EXPECT_TRUE(ler_tudo(pasta / p) == ler_tudo(seguinte / p)) << "a pasta do programa não tem a versão nova de " << p;
    // A versão velha ficou no preparo, ao lado da pasta do programa.
    EXPECT_TRUE(fs::exists(pasta.parent_path() / ".uvo-p3.atualizacao/uvo-p3"));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(programa.pid()) + "/exe"), pasta / "uvo-p3");
    auto v = j2->executar_assincrono("const cb = arguments[arguments.length - 1];"
                                     "fetch('/versao.txt').then((r) => r.text()).then(cb, (e) => cb(String(e)));");
    EXPECT_EQ(v, versao_seguinte);
    EXPECT_EQ(esperar_sessao(*j2, projeto_a), sessao_a);
    EXPECT_FALSE(esperar_sessao(*j2, projeto_b).empty());
    EXPECT_EQ(na_pagina(*j2, "return tela.sessoes.filter((s) => s.tipo === 'claude').map((s) => s.cwd);"),
              Json::array({projeto_b.string(), projeto_a.string()}));
    // As sessões reabertas, debaixo do guardião que veio no pacote.
    EXPECT_TRUE(sessoes_guardadas(programa.pid(), pasta / guardiao, {projeto_a, projeto_b}))
        << ler_tudo(casa.registro()).substr(volta);
    EXPECT_EQ(ler_tudo(casa.registro()).find("abas sem guardião", volta), std::string::npos)
        << ler_tudo(casa.registro()).substr(volta);
    // A página diz à pessoa que a versão nova entrou.
    EXPECT_TRUE(verdadeiro(esperar_na_pagina(
        *j2, "const e = document.getElementById('atualizacao');"
             "return e && !e.hidden && e.innerText.includes(" + texto_js("Atualizado para o UVO " + versao_seguinte + ".") + ");")))
        << na_pagina(*j2, "return document.getElementById('atualizacao').innerText;").dump();

    // O fim pedido ao programa (como o do sistema ao sair da sessão) fecha como a janela.
    j2->fechar();
    ASSERT_TRUE(programa.processo().sinalizar(SIGTERM));
    auto termino = programa.processo().esperar_por(60s);
    ASSERT_TRUE(termino && *termino) << "o programa não acabou";
    EXPECT_TRUE(ler_tudo(casa.registro()).ends_with(" fim\n")) << ler_tudo(casa.registro()).substr(volta);
}
