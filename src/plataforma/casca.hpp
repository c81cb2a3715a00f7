#pragma once
// A casca de mesa: uma janela com a página web embutida, os comandos da página, os eventos e o
// canal de bytes da saída. O subsistema 1 só a vê por esta interface (a implementação daqui usa
// GTK e WebKitGTK; outra casca poderia trocá-la).
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/eventos.hpp"
#include "comum/json.hpp"

namespace uvo::plataforma {

// Onde a casca serve a interface embutida: uvo://localhost/…
inline constexpr std::string_view esquema_dos_ativos = "uvo";
inline constexpr std::string_view host_dos_ativos = "localhost";

// Tipo MIME de um arquivo da interface pela extensão (sem caixa); "application/octet-stream" no resto.
std::string_view tipo_mime(std::string_view caminho);

// Resposta a um comando: o texto JSON do valor, bytes crus ou o texto de um erro.
struct Resposta {
    enum class Tipo { json, bytes, erro };
    Tipo tipo = Tipo::json;
    std::string conteudo;

    static Resposta de_json(std::string texto) { return {Tipo::json, std::move(texto)}; }
    static Resposta de_bytes(std::string bytes) { return {Tipo::bytes, std::move(bytes)}; }
    static Resposta de_erro(std::string texto) { return {Tipo::erro, std::move(texto)}; }
    static Resposta nulo() { return {Tipo::json, "null"}; }
};

// Uma chamada de comando da página. Leva o nome, os argumentos (objeto JSON já lido) ou os bytes
// crus, os cabeçalhos do pedido e o canal da resposta, que aceita uma resposta só. Pode ser
// respondida de qualquer thread.
class Chamada {
public:
    using Cabecalhos = std::vector<std::pair<std::string, std::string>>;
    using Finalizador = std::function<void(Resposta)>;

    static std::shared_ptr<Chamada> com_json(std::string nome, Json argumentos, Cabecalhos cabecalhos,
                                             Finalizador finalizar);
    static std::shared_ptr<Chamada> com_bytes(std::string nome, std::string bytes, Cabecalhos cabecalhos,
                                              Finalizador finalizar);

    // Quem solta a última referência sem ter respondido responde com um erro: a página nunca
    // fica pendurada.
    ~Chamada();
    Chamada(const Chamada&) = delete;
    Chamada& operator=(const Chamada&) = delete;

    const std::string& nome() const { return nome_; }
    bool tem_bytes() const { return tem_bytes_; }
    // O valor JSON da chamada (objeto, normalmente); null quando a chamada trouxe bytes.
    const Json& argumentos() const { return argumentos_; }
    // Os bytes crus; vazio quando a chamada trouxe JSON.
    const std::string& bytes() const { return bytes_; }
    // Cabeçalho pelo nome, sem caixa.
    std::optional<std::string_view> cabecalho(std::string_view nome) const;

    // A primeira resposta vale; as outras são descartadas (devolve false).
    bool responder(Resposta resposta);
    bool respondida() const { return respondida_.load(); }

private:
    Chamada() = default;
    std::string nome_;
    bool tem_bytes_ = false;
    Json argumentos_;
    std::string bytes_;
    Cabecalhos cabecalhos_;
    Finalizador finalizar_;
    std::atomic<bool> respondida_{false};
};

// Endereço de uma navegação, com esquema e host em minúsculas; `host` vazio quando não há.
struct Endereco {
    std::string esquema;
    std::string host;
    std::string texto;  // o endereço inteiro, como veio
};
// Lê um endereço absoluto; nullopt quando não é um.
std::optional<Endereco> ler_endereco(std::string_view texto);

struct OpcoesJanela {
    std::string rotulo = "main";
    std::string titulo;
    std::string pagina = "index.html";  // ativo embutido aberto na janela
    int largura = 800;
    int altura = 600;
    int largura_minima = 0;
    int altura_minima = 0;
    bool tema_escuro = true;
    bool foco = true;                  // janela e página pegam o foco ao aparecer
    bool teclas_do_navegador = false;  // recarregar, zoom, inspetor... pelas teclas
    // Chamada na thread principal para cada navegação; false cancela.
    std::function<bool(const Endereco&)> navegacao;
    // Argumentos de diagnóstico pedidos pelo programa; a casca aplica os que têm equivalente.
    std::vector<std::string> argumentos_do_navegador;
    // Pasta de dados da página; vazia: a padrão da casca.
    std::filesystem::path pasta_de_dados;
    // Idiomas da página, do preferido ao último: os campos de data e hora e navigator.language
    // seguem o da interface, seja qual for o idioma do sistema. Vazio: os do sistema.
    std::vector<std::string> idiomas = {"pt-BR"};
};

enum class EventoDeExecucao {
    pedido_de_fechar,  // o usuário pediu para fechar a janela
    pedido_de_sair,    // o programa vai acabar (última janela fechada ou `sair`)
    saida,             // o laço de eventos está acabando
};

class Casca : public Emissor {
public:
    // Recebe cada chamada de comando; devolve false quando o nome não é um comando (a casca então
    // responde com o erro de comando desconhecido).
    using Tratador = std::function<bool(std::shared_ptr<Chamada>)>;
    using Preparo = std::function<std::expected<void, std::string>()>;
    using AoEvento = std::function<void(EventoDeExecucao)>;

    // Monta a aplicação (abre a ligação com a tela). Antes de `rodar`.
    virtual std::expected<void, std::string> construir() = 0;

    virtual void definir_tratador(Tratador tratador) = 0;

    // O canal de bytes que a página abriu, pela referência que ela passou; erro que cita o valor
    // quando não é uma referência de canal (ou o canal não existe).
    virtual std::expected<std::shared_ptr<CanalDeBytes>, std::string> canal_de_saida(std::string_view referencia) = 0;

    // Só na thread principal, depois que `rodar` começou (no preparo).
    virtual std::expected<void, std::string> criar_janela(OpcoesJanela opcoes) = 0;

    // Roda o laço de eventos na thread principal: chama `preparar` quando o laço está pronto (um
    // erro termina o programa com o código 101) e `ao_evento` para cada evento de execução.
    // Devolve o código de saída.
    virtual int rodar(Preparo preparar, AoEvento ao_evento) = 0;

    // Pede o fim do programa com o código; pode ser chamado de qualquer thread.
    virtual void sair(int codigo) = 0;

    // Pede a atenção do usuário para a janela (sem janela: erro).
    virtual std::expected<void, std::string> chamar_atencao() = 0;

    // Ganchos dos testes de ponta a ponta: a casca só os chama quando roda sob automação de
    // teste; fora disso nada chega a eles.
    virtual void definir_tratador_de_teste(std::function<void(std::shared_ptr<Chamada>)> tratador) = 0;
};

}  // namespace uvo::plataforma
