#pragma once
// A casca feita com GTK 3 e WebKitGTK: a janela, o esquema uvo://localhost que serve a interface
// embutida e a ponte com a página (comandos por POST em /ipc/<comando>, eventos, o canal de
// bytes por WebSocket em 127.0.0.1, pedido em /saida-ws/<canal>, ou em /saida/<canal>). Este
// cabeçalho não expõe nada do GTK.
#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/casca.hpp"

namespace uvo::plataforma {

// Política de segurança da página servida. A moldura dos artefatos carrega do esquema deles.
inline constexpr std::string_view politica_de_conteudo =
    "default-src 'self'; script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self' ws://127.0.0.1:*; object-src 'none'; base-uri 'none'; "
    "frame-src 'self' blob: uvo-artefato:";

// O artefato do Vastel mora num esquema só dele: a página entrega o HTML à casca (POST em
// uvo://localhost/artefato, a resposta é o endereço) e a moldura o carrega de
// uvo-artefato://artefato/<id>, uma vez só. A resposta leva a política abaixo: os scripts e estilos
// do próprio documento rodam, nada sai para a rede nem chega à ponte, e o documento fica isolado
// (origem opaca) mesmo se carregado fora da moldura.
inline constexpr std::string_view esquema_dos_artefatos = "uvo-artefato";
inline constexpr std::string_view host_dos_artefatos = "artefato";
inline constexpr std::string_view politica_do_artefato =
    "sandbox allow-scripts; default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'unsafe-inline'; img-src data: blob:; font-src data:; media-src data: blob:; connect-src 'none'; "
    "frame-src 'none'; worker-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'";
// Quantos artefatos entregues e ainda não carregados a casca guarda, quantos bytes eles somam no
// máximo (o mais velho sai até o novo caber) e o maior aceito: o mesmo teto de 64 MiB com que o
// HTML de um artefato chega do Vastel. Um pedido que declara mais (Content-Length, ou o cabeçalho
// `tamanho` que a página manda) é recusado antes de o corpo ser lido.
inline constexpr std::size_t artefatos_guardados = 4;
inline constexpr std::size_t bytes_dos_artefatos_guardados = 128u * 1024 * 1024;
inline constexpr std::size_t maior_artefato = 64u * 1024 * 1024;
// O tamanho que os cabeçalhos declaram: o `tamanho` da página, senão o Content-Length; só dígitos.
std::optional<std::uint64_t> tamanho_declarado(const std::vector<std::pair<std::string, std::string>>& cabecalhos);
// "artefato grande demais: {n} MB (o limite é 64 MB)"; sem o tamanho, só o limite.
std::string texto_do_artefato_grande(std::optional<std::uint64_t> bytes);

// Forma da referência de um canal de saída: "uvo-canal:" + 1 a 64 letras, dígitos, '-' ou '_'.
inline constexpr std::string_view prefixo_do_canal = "uvo-canal:";
bool referencia_de_canal_valida(std::string_view referencia);

// Diálogo de pasta ou de arquivo pedido pela página (uvo://localhost/dialogo/<pasta|arquivo>, corpo
// {titulo, pasta, varios}); não é um dos comandos, é da própria casca.
struct PedidoDeDialogo {
    bool pasta = true;
    std::string titulo;
    std::string inicio;  // pasta onde o diálogo abre (só caminho absoluto)
    bool varios = false; // arquivos: vários de uma vez
};
std::expected<PedidoDeDialogo, std::string> ler_pedido_de_dialogo(std::string_view tipo, std::string_view corpo);
// O JSON da resposta: o caminho, a lista (vários) ou null (lista vazia para vários) quando cancelado.
std::string resposta_do_dialogo(const PedidoDeDialogo& pedido, const std::vector<std::string>& escolhidos);
// Abre o seletor do sistema modal à janela (a GtkWindow, opaca aqui) na thread principal; `fim`
// recebe os caminhos escolhidos (vazio: cancelado). Erro quando outro diálogo já está aberto.
std::expected<void, std::string> abrir_dialogo_nativo(void* janela_gtk, PedidoDeDialogo pedido,
                                                      std::function<void(std::vector<std::string>)> fim);

// Arquivos soltos na janela: a vista é alvo de text/uri-list e cada passo do arrasto vira o evento
// `evento_de_soltar` {type: enter|over|drop|leave, position: {x, y} em pixels físicos, paths}.
inline constexpr std::string_view evento_de_soltar = "arquivos-soltos";
// Os caminhos locais de uma lista text/uri-list (file:///… ou file://localhost/…), na ordem.
std::vector<std::string> caminhos_da_lista_de_uris(std::string_view texto);
std::string json_de_soltar(std::string_view tipo, double x, double y, const std::vector<std::string>& caminhos);
// Liga o alvo na vista (o GtkWidget, opaco aqui); `emitir` recebe o JSON de cada passo, na thread principal.
void ligar_alvo_de_soltar(void* vista_gtk, std::function<void(std::string)> emitir);

struct OpcoesCasca {
    // Deixa um WebKitWebDriver controlar a janela (só com o argumento de teste).
    bool automacao = false;
    // O nome do programa no sistema (br.com.vastel.uvo): a classe da janela (WM_CLASS no X, o
    // app_id no Wayland), que a entrada do menu cita em StartupWMClass, e o nome do ícone.
    std::string identificador;
    // O ícone embutido (PNG), para quando o tema do sistema não tem o ícone pelo identificador (o
    // programa rodando de onde foi compilado, sem instalar).
    std::string_view icone_png;
    // Pasta de dados da página quando a janela não pede outra.
    std::filesystem::path pasta_de_dados;
    // Os argumentos de diagnóstico que a janela vai pedir, já no começo: o ambiente do WebKit
    // (o inspetor remoto) tem de mudar antes de haver outras threads.
    std::vector<std::string> argumentos_do_navegador;
    // Os arquivos da interface embutida, pelo caminho relativo (sem '/' no começo).
    std::function<std::optional<std::string_view>(std::string_view)> ativo;
};

class CascaWebKit : public Casca {
public:
    // Chamar na thread principal, antes de qualquer outra thread (ajusta o ambiente do WebKit).
    explicit CascaWebKit(OpcoesCasca opcoes);
    ~CascaWebKit() override;

    std::expected<void, std::string> construir() override;
    void definir_tratador(Tratador tratador) override;
    std::expected<std::shared_ptr<CanalDeBytes>, std::string> canal_de_saida(std::string_view referencia) override;
    std::expected<void, std::string> criar_janela(OpcoesJanela opcoes) override;
    int rodar(Preparo preparar, AoEvento ao_evento) override;
    void sair(int codigo) override;
    std::expected<void, std::string> chamar_atencao() override;
    std::expected<void, std::string> emitir(std::string_view nome, std::string_view json) override;

    // Só na automação: pedidos POST em /teste/<nome> vão para este tratador (os testes de ponta a
    // ponta levantam eventos e saída por aqui). Fora da automação nada responde nesses caminhos.
    // A própria casca responde /teste/marcas: [instante, rótulo] de cada pedido que chegou com o
    // cabeçalho `x-uvo-medir` (µs do relógio monotônico; o rótulo é o valor do cabeçalho), e
    // esvazia a lista.
    void definir_tratador_de_teste(std::function<void(std::shared_ptr<Chamada>)> tratador) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace uvo::plataforma
