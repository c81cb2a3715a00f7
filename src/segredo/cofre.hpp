#pragma once
// Cofre de credenciais: tokens do Vastel guardados pelo programa e lidos pela ferramenta de console.
//
// Onde ficam: no Serviço de Segredos (libsecret) quando um responde na sessão; senão num arquivo
// 0600 "cofre.json" na pasta de dados. Os dois programas escolhem pela mesma regra
// (`escolher_cofre`): um arquivo que já existe manda sempre (o que foi gravado nele continua
// achável mesmo que um serviço apareça depois); sem arquivo, o serviço quando responde.
// A libsecret é carregada só quando o cofre é usado, para a ferramenta começar rápido.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::segredo {

// Alvo do token de login deste computador e prefixo do alvo do token de conector de uma conta.
inline constexpr std::string_view alvo_do_login = "UVO/Vastel";
inline constexpr std::string_view prefixo_do_alvo_do_conector = "UVO/Vastel/mcp/";
std::string alvo_do_conector(std::string_view conta);

struct CredencialDoCofre {
    std::string usuario;  // nome de usuário da entrada (vazio quando não há)
    std::string segredo;  // o token, UTF-8 válido e nunca vazio
};

enum class TipoDeCofre { servico_de_segredos, arquivo };

struct SondagemDoCofre {
    bool arquivo_existe = false;    // o cofre em arquivo já existe
    bool servico_responde = false;  // um Serviço de Segredos atende (é o dono do nome no barramento)
};

// A regra de escolha, igual nos dois programas.
TipoDeCofre escolher_cofre(const SondagemDoCofre& s);

// Onde fica o cofre em arquivo: pasta de dados / "cofre.json".
std::filesystem::path caminho_do_cofre_em_arquivo();

// Pergunta ao barramento da sessão se um Serviço de Segredos atende, sem esperar mais que `prazo_ms`.
// Falso sem barramento configurado (nunca dispara o autolançamento do D-Bus) ou sem libsecret.
bool servico_de_segredos_responde(int prazo_ms = 1500);

// Sonda e escolhe (o arquivo em `caminho_do_cofre_em_arquivo`).
TipoDeCofre cofre_em_uso();

// Leitura: ausente quando não há a entrada, a leitura falha, o segredo é vazio ou não é UTF-8.
std::optional<CredencialDoCofre> ler_do_cofre(std::string_view alvo);
// Grava ou substitui. Erro: "não deu para guardar no Cofre do sistema ({})".
std::expected<void, std::string> guardar_no_cofre(std::string_view alvo, std::string_view usuario,
                                                  std::string_view segredo);
// Apaga; nunca diz nada (entrada ausente ou falha passam em silêncio).
void apagar_do_cofre(std::string_view alvo);

// Tokens candidatos, na ordem de tentar: o de login, depois o de conector de cada conta na ordem
// dada (a lista de contas, "principal" primeiro). Sem cortar, validar nem tirar repetidos.
std::vector<std::string> tokens_do_vastel(std::span<const std::string> contas);

// O cofre em arquivo com caminho explícito (o que as funções acima usam quando o escolhem).
class CofreEmArquivo {
public:
    explicit CofreEmArquivo(std::filesystem::path caminho) : caminho_(std::move(caminho)) {}
    std::optional<CredencialDoCofre> ler(std::string_view alvo) const;
    std::expected<void, std::string> guardar(std::string_view alvo, std::string_view usuario,
                                             std::string_view segredo) const;
    void apagar(std::string_view alvo) const;

private:
    std::filesystem::path caminho_;
};

// O mesmo pelo Serviço de Segredos (libsecret carregada sob demanda).
namespace servico_de_segredos {
std::optional<CredencialDoCofre> ler(std::string_view alvo);
std::expected<void, std::string> guardar(std::string_view alvo, std::string_view usuario, std::string_view segredo);
void apagar(std::string_view alvo);
}  // namespace servico_de_segredos

}  // namespace uvo::segredo
