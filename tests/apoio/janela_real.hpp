#pragma once
// O uvo-p3 de verdade numa tela virtual (Xvfb), controlado pelo WebKitWebDriver: o driver abre o
// programa com o argumento de teste `--automacao` e os scripts rodam na própria página da janela.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "casa_temporaria.hpp"
#include "comum/json.hpp"
#include "plataforma/processo.hpp"

namespace uvo::teste {

struct RespostaHttp {
    long status = 0;  // 0: não houve resposta
    std::string corpo;
    std::string erro;
};

// HTTP simples (libcurl), sem seguir redirecionamentos.
RespostaHttp http(const std::string& metodo, const std::string& url, const std::string& corpo,
                  std::chrono::milliseconds prazo);

std::string base64_para_bytes(std::string_view texto);
// Largura e altura de um PNG (do cabeçalho IHDR); {0,0} quando não é PNG.
std::pair<std::uint32_t, std::uint32_t> tamanho_do_png(std::string_view png);

// Os pixels de uma captura (PNG decodificado), em RGB.
struct Imagem {
    std::uint32_t largura = 0, altura = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes por pixel, linha a linha
};
std::optional<Imagem> ler_png(std::string_view png);

// A cor mais frequente de uma região da imagem (cortada aos limites), a fração de pixels que a têm
// e quantas cores distintas a região tem.
struct CoresDaRegiao {
    std::array<int, 3> dominante{};
    double fracao = 0;
    std::size_t distintas = 0;
};
CoresDaRegiao cores_da_regiao(const Imagem& img, int x, int y, int largura, int altura);

// Uma tela X virtual só deste teste.
class TelaVirtual {
public:
    TelaVirtual();
    ~TelaVirtual();
    TelaVirtual(const TelaVirtual&) = delete;
    TelaVirtual& operator=(const TelaVirtual&) = delete;
    // ":N"; vazio quando o Xvfb não subiu.
    const std::string& display() const { return display_; }

private:
    std::optional<plataforma::Processo> xvfb_;
    std::string display_;
};

// Ambiente do programa numa casa temporária, com a tela dada.
std::vector<std::pair<std::string, std::optional<std::string>>> ambiente_do_programa(
    const CasaTemporaria& casa, const std::string& display,
    std::vector<std::pair<std::string, std::optional<std::string>>> extras = {});

// Uma porta de 127.0.0.1 abaixo da faixa efêmera (pode estar com outro programa: confira com
// `escuta_na_porta`), e se o processo `pid` é quem escuta nela.
std::uint16_t porta_sorteada();
bool escuta_na_porta(int pid, std::uint16_t porta);

struct OpcoesDaJanela {
    std::filesystem::path programa;  // o uvo-p3 construído (UVO_BINARIOS "/uvo-p3")
    // "127.0.0.1:porta" do inspetor de um programa já aberto (com --automacao e
    // WEBKIT_INSPECTOR_SERVER): o driver se liga a ele em vez de abrir `programa`, e a janela não
    // tem tela virtual própria (`display` diz a do programa).
    std::string alvo;
    std::string display;
    std::vector<std::pair<std::string, std::optional<std::string>>> ambiente;  // além da casa e da tela
    std::vector<std::string> argumentos = {"--automacao"};
    std::chrono::seconds prazo_da_sessao{90};
    // A casa de outro dono (a mesma em duas execuções seguidas); sem ela, a janela tem a sua.
    const CasaTemporaria* casa = nullptr;
};

class JanelaReal {
public:
    explicit JanelaReal(OpcoesDaJanela opcoes = {});
    ~JanelaReal();
    JanelaReal(const JanelaReal&) = delete;
    JanelaReal& operator=(const JanelaReal&) = delete;

    // A sessão abriu; senão `erro()` diz por quê.
    bool pronta() const { return !sessao_.empty(); }
    // Quanto o pedido de sessão nova levou (o driver inicia o programa e espera a primeira página).
    std::chrono::milliseconds tempo_da_sessao() const { return tempo_da_sessao_; }
    const std::string& erro() const { return erro_; }

    // Execute Script: o valor devolvido pelo script (ou {"erro": …} quando o script falhou).
    Json executar(const std::string& script);
    // Execute Async Script: o script chama `arguments[arguments.length - 1](valor)`.
    Json executar_assincrono(const std::string& script);
    std::string endereco();
    // Navigate To: leva a vista ao endereço (para um navegador simples controlado pelo mesmo driver).
    bool navegar(const std::string& url);
    // Prazo dos scripts (o do driver é 30 s): as medidas longas sob carga precisam de mais.
    bool prazo_dos_scripts(std::chrono::milliseconds prazo);
    // Find Element por seletor CSS: a referência do elemento, ou vazio quando não há.
    std::string elemento(const std::string& css);
    // Element Send Keys (teclas de verdade no elemento, que ganha o foco; "\uE007" é o Enter) e
    // Element Click. Vazio quando deu certo; senão o porquê (elemento que não há, recusa do driver).
    std::string teclar(const std::string& css, const std::string& texto);
    std::string clicar(const std::string& css);
    // Switch To Frame: os pedidos seguintes (achar, clicar, teclar) vão ao documento do quadro que
    // casa com `css`; voltar_ao_topo() volta ao documento da janela. Vazio quando deu certo.
    std::string entrar_no_quadro(const std::string& css);
    std::string voltar_ao_topo();
    // Captura da janela (PNG), depois de dois quadros de animação.
    std::string captura();
    // Confere a captura contra a página: a imagem tem o tamanho da janela, não é de uma cor só, e
    // em cada região visível da lateral, do cabeçalho e da conversa a cor que mais aparece é o
    // fundo que a página calcula para ela (uma janela vazia ou preta não passa). Vazio quando
    // confere; senão o que não bateu.
    std::string conferir_captura(const std::string& png);
    // Set Window Rect: a janela com esse tamanho (a tela virtual é maior). Vazio quando deu certo.
    std::string redimensionar(int largura, int altura);
    // Teclas de verdade na tela X da janela (xdotool): vão para a janela que tem o foco, como as de
    // uma pessoa. Vazio quando deu certo; senão o que o xdotool disse.
    std::string xdotool(const std::vector<std::string>& argumentos);
    // O mapa de teclado da tela X da janela (setxkbmap), como a pessoa que troca o layout: "us", ou
    // "br" "abnt2". Vazio quando deu certo; senão o que deu errado.
    std::string setxkbmap(const std::vector<std::string>& argumentos);
    const std::string& display() const { return tela_ ? tela_->display() : display_; }
    // Encerra a sessão: o driver fecha a janela e o programa acaba.
    void fechar();

    const CasaTemporaria& casa() const { return *casa_; }
    std::string registro() const { return ler_registro(*casa_); }
    // O processo do driver (o programa é filho dele), para quem procura os processos do programa.
    std::optional<int> pid_do_driver() const;
    // As pilhas de todas as threads do programa (gdb, no máximo 60 s), para a mensagem de um teste
    // que esperou um comando que não voltou; sem gdb, nome, estado e chamada de sistema de cada thread.
    std::string pilhas_do_programa() const;

private:
    RespostaHttp pedir(const std::string& metodo, const std::string& caminho, const Json& corpo,
                       std::chrono::milliseconds prazo = std::chrono::seconds(60));

    std::unique_ptr<CasaTemporaria> propria_;
    const CasaTemporaria* casa_;
    std::optional<TelaVirtual> tela_;  // sem ela quando o driver se liga a um programa já aberto
    std::string display_;
    std::optional<plataforma::Processo> driver_;
    std::uint16_t porta_ = 0;
    std::string sessao_;
    std::string erro_;
    std::chrono::milliseconds prazo_dos_scripts_{30000};
    std::chrono::milliseconds tempo_da_sessao_{0};
};

// Um projeto já marcado como confiável na casa, com o falso claude respondendo após `pausa_ms`
// por pedaço: o começo das janelas que abrem sessões do falso claude sem o diálogo da confiança.
inline std::filesystem::path projeto_do_falso_claude(const CasaTemporaria& casa, int pausa_ms) {
    const std::filesystem::path projeto = casa.casa() / "projeto";
    std::filesystem::create_directories(projeto);
    gravar(casa.casa() / ".claude.json",
           escrever_compacto(Json{{"projects", {{projeto.string(), {{"hasTrustDialogAccepted", true}}}}}}));
    gravar(casa.casa() / ".claude" / "falso-claude.json", "{\"pausa_ms\":" + std::to_string(pausa_ms) + "}");
    return projeto;
}

}  // namespace uvo::teste
