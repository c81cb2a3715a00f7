#pragma once
// O Claude Code de verdade dos testes (o pacote npm de tests/agente) e a API de modelo roteirizada
// que o faz rodar sem rede (tests/falsos/api_do_modelo.mjs), comuns às suítes do agente real.
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apoio/ajudante.hpp"
#include "apoio/pagina.hpp"
#include "comum/json.hpp"

namespace uvo::teste {

inline const std::filesystem::path pacote_do_agente =
    std::filesystem::path(UVO_FONTES) / "tests" / "agente" / "node_modules" / "@anthropic-ai";
inline const std::filesystem::path api_do_modelo = std::filesystem::path(UVO_FONTES) / "tests" / "falsos" / "api_do_modelo.mjs";

// O binário do Claude Code: o que o postinstall pôs em bin/claude.exe ou, sem ele, o do pacote da
// plataforma.
inline std::optional<std::filesystem::path> claude_instalado() {
    for (const std::filesystem::path& p :
         {pacote_do_agente / "claude-code" / "bin" / "claude.exe", pacote_do_agente / "claude-code-linux-x64" / "claude"}) {
        std::ifstream f(p, std::ios::binary);
        char magia[4] = {};
        if (f.read(magia, 4) && std::string_view(magia, 4) == "\x7f" "ELF") return p;
    }
    return std::nullopt;
}

// A API roteirizada: um processo node que escreve "porta N" quando escuta e acaba quando a entrada
// fecha (o teste acabou). Cada pedido vira uma linha JSON em `pedidos`.
class ApiDoModelo {
public:
    explicit ApiDoModelo(const std::filesystem::path& pedidos) : api_("/usr/bin/node", {api_do_modelo.string(), pedidos.string()}, true) {
        if (!api_.erro().empty()) {
            erro_ = api_.erro();
            return;
        }
        const auto linha = api_.linha(std::chrono::duration_cast<std::chrono::milliseconds>(kPrazo)).value_or("");
        std::smatch m;
        if (std::regex_match(linha, m, std::regex("porta ([0-9]+)")))
            porta_ = static_cast<std::uint16_t>(std::stoi(m[1]));
        else
            erro_ = "a API não disse a porta; a saída dela foi: " + linha;
    }
    std::uint16_t porta() const { return porta_; }
    const std::string& erro() const { return erro_; }

private:
    Ajudante api_;
    std::string erro_;
    std::uint16_t porta_ = 0;
};

// O Claude Code de verdade e a API roteirizada de um teste, com a casa temporária da janela; `erro()`
// diz o que falta (vazio quando os dois estão prontos).
struct AgenteNaCasa {
    std::optional<std::filesystem::path> claude = claude_instalado();
    CasaTemporaria casa;
    std::filesystem::path pedidos = casa.raiz() / "pedidos-ao-modelo.jsonl";
    ApiDoModelo api{pedidos};

    std::string erro() const {
        if (!claude) return "o Claude Code dos testes não está em " + pacote_do_agente.string() + ": rode scripts/dependencias";
        if (api.porta() == 0) return "a API roteirizada não subiu: " + api.erro();
        return "";
    }
};

// O settings.json de uma conta que aponta o agente para a API roteirizada (o programa tira as
// variáveis ANTHROPIC_* e CLAUDE* herdadas; o bloco `env` da conta o claude lê por conta própria).
inline Json configuracao_da_api(std::uint16_t porta) {
    return Json{{"env",
                 {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(porta)},
                  {"ANTHROPIC_API_KEY", "sk-ant-teste-roteirizado"},
                  {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                  {"DISABLE_AUTOUPDATER", "1"}}}};
}

// A casa da conta principal: o settings.json aponta o agente para a API roteirizada na porta, e a
// pasta "projeto" (devolvida) já é confiável.
inline std::filesystem::path preparar_casa_do_agente(CasaTemporaria& casa, std::uint16_t porta) {
    const std::filesystem::path projeto = casa.casa() / "projeto";
    std::filesystem::create_directories(projeto);
    std::filesystem::create_directories(casa.casa() / ".claude");
    gravar(casa.casa() / ".claude" / "settings.json", escrever_bonito(configuracao_da_api(porta)));
    gravar(casa.casa() / ".claude.json",
           escrever_compacto(Json{{"hasCompletedOnboarding", true},
                                  {"projects", {{projeto.string(), {{"hasTrustDialogAccepted", true}}}}}}));
    return projeto;
}

// Os pedidos que a API roteirizada recebeu, um JSON por linha como os despejos.
inline std::vector<Json> pedidos_feitos(const std::filesystem::path& arquivo) { return despejos(arquivo); }

}  // namespace uvo::teste
