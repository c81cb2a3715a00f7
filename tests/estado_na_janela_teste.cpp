// Os arquivos de estado da pessoa apontando para /dev/zero (e uma FIFO) na janela de verdade: a
// página segue respondendo, o programa não enche a memória, a faixa de avisos diz qual arquivo e
// onde ficou o que era dele, e a pessoa fecha o aviso com um clique.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>

#include "apoio/esperas.hpp"
#include "apoio/pagina.hpp"

using namespace uvo;
using namespace uvo::teste;

namespace {

std::uint64_t kib_do_processo(int pid, const std::string& chave) {
    std::istringstream f(ler_tudo("/proc/" + std::to_string(pid) + "/status"));
    std::string linha;
    while (std::getline(f, linha))
        if (linha.starts_with(chave + ":")) return std::strtoull(linha.c_str() + chave.size() + 1, nullptr, 10);
    return 0;
}

// Um disco pequeno e cheio (tmpfs de 64 KiB) só do teste; precisa de root para montar.
struct DiscoCheio {
    fs::path pasta;
    bool montado = false;
    explicit DiscoCheio(fs::path p) : pasta(std::move(p)) {
        fs::create_directories(pasta);
        montado = ::mount("tmpfs", pasta.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    void encher() {
        std::ofstream f(pasta / "enchimento", std::ios::binary);
        const std::string bloco(4096, 'x');
        for (int i = 0; i < 64 && f.write(bloco.data(), bloco.size()); ++i) f.flush();
    }
    ~DiscoCheio() {
        if (montado) ::umount2(pasta.c_str(), MNT_DETACH);
    }
};

const std::string kAvisos = "const f = document.getElementById('avisos'); const t = f && !f.hidden ? f.innerText : '';";

}  // namespace

TEST(EstadoNaJanela, ArquivosLigadosADevZeroNaoTravamAPaginaEAJanelaDizOnde) {
    CasaTemporaria casa;
    const fs::path rotinas = casa.dados_uvo() / "agendamentos.json";
    const fs::path retomar = casa.dados_uvo() / "retomar.json";
    const fs::path ligados[] = {rotinas, retomar, casa.dados_uvo() / "confiaveis.json", casa.dados_uvo() / "cofre.json",
                                casa.casa() / ".claude.json", casa.raiz() / "config" / "uvo-p3" / "vastel-host.json"};
    for (const auto& p : ligados) {
        fs::create_directories(p.parent_path());
        fs::create_symlink("/dev/zero", p);
    }
    const fs::path ambiente = casa.raiz() / "config" / "environment.d" / "60-uvo-p3.conf";
    fs::create_directories(ambiente.parent_path());
    ASSERT_EQ(::mkfifo(ambiente.c_str(), 0600), 0);
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");

    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(o));
    ASSERT_TRUE(j->pronta()) << j->erro();

    // As rotinas e as sessões foram lidas (e postas de lado) no começo: a faixa diz onde.
    auto v = esperar_na_pagina(*j, kAvisos + "return t.includes('agendamentos.json') && t.includes('retomar.json') ? t : null;");
    ASSERT_TRUE(v.is_string()) << v.dump() << "\n"
                               << na_pagina(*j, "const f = document.getElementById('avisos'); return f ? f.outerHTML : 'sem #avisos';").dump()
                               << "\n" << j->registro();
    const std::string texto = v.get<std::string>();
    EXPECT_NE(texto.find(rotinas.string() + " não se lê (não é um arquivo comum (é um dispositivo))"), std::string::npos) << texto;
    EXPECT_NE(texto.find("guardado em " + (casa.dados_uvo() / "agendamentos.ilegivel").string()), std::string::npos) << texto;
    EXPECT_EQ(fs::read_symlink(casa.dados_uvo() / "agendamentos.ilegivel"), "/dev/zero");

    // A pessoa abre as Configurações (identidade do Vastel, contas) e os Conectores (acesso de fora).
    EXPECT_EQ(j->clicar("#abrir-config"), "");
    v = esperar_na_pagina(*j, kAvisos + "return t.includes('vastel-host.json') ? t : null;");
    EXPECT_TRUE(v.is_string()) << v.dump();
    EXPECT_EQ(j->clicar("#abrir-conectores"), "");
    v = esperar_na_pagina(*j, kAvisos + "return t.includes('60-uvo-p3.conf') && t.includes('.claude.json') ? t : null;");
    EXPECT_TRUE(v.is_string()) << v.dump();

    // A página responde, e o programa ficou pequeno. Um programa preso lendo o /dev/zero ou o
    // FIFO não responderia nunca: o prazo dos scripts do driver (30 s) é o limite contra isso.
    EXPECT_EQ(j->executar("return 1 + 1"), 2);
    const auto pid = pid_do_programa(*j);
    ASSERT_TRUE(pid);
    EXPECT_LT(kib_do_processo(*pid, "VmHWM"), 400u * 1024) << "pico de memória do programa";

    // Fechar um aviso com um clique tira só ele.
    const auto antes = na_pagina(*j, "return document.querySelectorAll('#avisos .aviso').length;");
    ASSERT_TRUE(antes.is_number_integer() && antes.get<int>() >= 2) << antes.dump();
    EXPECT_EQ(j->clicar("#avisos .aviso:first-child button"), "");
    v = esperar_na_pagina(*j, "return document.querySelectorAll('#avisos .aviso').length === " +
                                  std::to_string(antes.get<int>() - 1) + ";");
    EXPECT_EQ(v, true);
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j->registro();
}

// Com o disco cheio, gravar as sessões a reabrir falha: a janela diz, e o arquivo fica como estava.
TEST(EstadoNaJanela, DiscoCheioAoGravarAsSessoesEDitoNaJanela) {
    CasaTemporaria casa;
    DiscoCheio disco(casa.raiz() / "disco");
    if (!disco.montado) GTEST_SKIP() << "sem permissão para montar um tmpfs";
    const fs::path retomar = disco.pasta / "retomar.json";
    const std::string antes = "{\n  \"gravadaEmMs\": 1,\n  \"sessoes\": []\n}";
    gravar(retomar, antes);
    disco.encher();
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");

    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}, {"UVO_P3_RETOMAR", retomar.string()}};
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(o));
    ASSERT_TRUE(j->pronta()) << j->erro();

    auto v = esperar_na_pagina(*j, kAvisos + "return t.includes('Não deu para gravar as sessões a reabrir') ? t : null;");
    ASSERT_TRUE(v.is_string()) << v.dump() << "\n" << j->registro();
    EXPECT_NE(v.get<std::string>().find("não há espaço no disco (os error 28)"), std::string::npos) << v.dump();
    EXPECT_EQ(ler_tudo(retomar), antes);
    j.reset();
}

// As rotinas com um byte 0xFF: a janela diz onde ficou a cópia, e ela tem os bytes da pessoa, iguais.
TEST(EstadoNaJanela, RotinasComUmByteRuimTemCopiaIgualEAJanelaDiz) {
    CasaTemporaria casa;
    const fs::path rotinas = casa.dados_uvo() / "agendamentos.json";
    const std::string bytes = "{\n  \"gravadaEmMs\": 1,\n  \"rotinas\": [],\n  \"nota\": \"caf\xFF\"\n}";
    gravar(rotinas, bytes);
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(o));
    ASSERT_TRUE(j->pronta()) << j->erro();
    const fs::path copia = casa.dados_uvo() / "agendamentos.ilegivel";
    auto v = esperar_na_pagina(*j, kAvisos + "return t.includes(" + texto_js("guardado em " + copia.string()) + ") ? t : null;");
    ASSERT_TRUE(v.is_string()) << v.dump() << "\n" << j->registro();
    EXPECT_NE(v.get<std::string>().find(rotinas.string() + " não se lê (o conteúdo não é UTF-8 válido)"), std::string::npos)
        << v.dump();
    EXPECT_EQ(ler_tudo(copia), bytes);
}

// O .claude.json da conta principal com um byte 0xFF e uma sessão dela a reabrir: o claude reaberto
// reescreve o arquivo ao começar (o falso faz como o Claude Code: U+FFFD, chaves novas), e antes
// disso uma cópia igual byte a byte ficou ao lado; a faixa diz onde. A cópia ter os bytes da
// pessoa, e não os regravados, mostra que ela veio antes do claude.
TEST(EstadoNaJanela, ClaudeJsonComUmByteRuimTemCopiaIgualAntesDoClaudeReabertoRegravar) {
    CasaTemporaria casa;
    const fs::path pasta = casa.raiz() / "proj";
    fs::create_directories(pasta);
    const fs::path estado = casa.casa() / ".claude.json";
    const std::string bytes = "{\n  \"numStartups\": 7,\n  \"projects\": {\"" + pasta.string() +
                              "\": {\"hasTrustDialogAccepted\": true}},\n  \"nota\": \"caf\xFF\"\n}\n";
    gravar(estado, bytes);
    // A pasta confiada pelo próprio programa (a do .claude.json não conta, ele não se lê): a
    // sessão reabre sem perguntar.
    gravar(casa.dados_uvo() / "confiaveis.json", "{\"principal\": [" + texto_js(pasta.string()) + "]}");
    gravar(casa.dados_uvo() / "retomar.json", "{\"gravadaEmMs\": 1, \"sessoes\": [{\"conta\": \"principal\", \"pasta\": " +
                                                  texto_js(pasta.string()) + ", \"sessao\": \"\"}]}");
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0,"regravar_estado":true})");

    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    std::unique_ptr<JanelaReal> j(abrir_janela_pronta(o));
    ASSERT_TRUE(j->pronta()) << j->erro();

    // O claude da sessão reaberta começou e regravou o arquivo.
    EXPECT_TRUE(esperar_ate([&] { return ler_tudo(estado).find("\"numStartups\": 8") != std::string::npos; }))
        << ler_tudo(estado) << "\n" << j->registro();
    const fs::path copia = casa.casa() / ".claude.json.ilegivel";
    EXPECT_EQ(ler_tudo(copia), bytes);
    std::vector<std::string> copias;
    for (const auto& e : fs::directory_iterator(casa.casa()))
        if (e.path().filename().string().starts_with(".claude.json.") || e.path().filename().string().starts_with(".claude.json-"))
            copias.push_back(e.path().filename().string());
    EXPECT_EQ(copias, std::vector<std::string>{".claude.json.ilegivel"});

    auto v = esperar_na_pagina(*j, kAvisos + "return t.includes(" + texto_js("guardado em " + copia.string()) + ") ? t : null;");
    ASSERT_TRUE(v.is_string()) << v.dump() << "\n" << j->registro();
    EXPECT_NE(v.get<std::string>().find(estado.string() + " não se lê (caractere Unicode inválido na linha 4, coluna "),
              std::string::npos)
        << v.dump();
    EXPECT_EQ(v.get<std::string>().find("nada foi gravado por cima"), std::string::npos) << v.dump();
}
