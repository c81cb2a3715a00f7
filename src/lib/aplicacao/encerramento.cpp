#include "lib/aplicacao/encerramento.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "plataforma/trava_de_arquivo.hpp"

namespace uvo::aplicacao {

namespace {

std::atomic<bool> principal{false};

std::mutex& trava_do_encerrando() {
    static std::mutex m;
    return m;
}
bool valor_encerrando = false;

// A trava da instância fica aberta até o processo acabar: o sistema a solta sozinho.
std::mutex trava_do_lugar;
std::optional<plataforma::TravaDeArquivo>* lugar_da_trava = nullptr;

// O "fim" e as linhas da página passam por aqui, uma de cada vez.
std::mutex trava_do_fim;
bool fim_escrito = false;

}  // namespace

std::expected<void, std::string> registrar_antes_do_fim(const std::string& linha) {
    std::lock_guard g(trava_do_fim);
    if (fim_escrito) return {};
    // A página que desanda manda uma linha por evento: dobrada.
    return escrever_registro_dobrado(linha);
}

bool janela_principal() { return principal.load(); }

std::filesystem::path caminho_da_trava() { return caminho_da_pasta_de_trabalho() / "instancia.trava"; }

bool decidir_principal(const Config& config, const std::filesystem::path& arquivo) {
    if (config.estresse > 0 || !config.abrir.empty() || config.semSessaoInicial) {
        principal.store(false);
        return false;
    }
    // A pasta de trabalho padrão é privada; criar e conferir. Falha aqui faz a abertura falhar.
    if (arquivo.parent_path() == caminho_da_pasta_de_trabalho()) (void)pasta_de_trabalho();
    auto trava = plataforma::trancar_arquivo(arquivo, std::chrono::milliseconds(0));
    bool ok = false;
    if (trava && *trava) {
        std::lock_guard lk(trava_do_lugar);
        if (!lugar_da_trava) {
            lugar_da_trava = new std::optional<plataforma::TravaDeArquivo>(std::move(**trava));
            ok = true;
        }
    }
    principal.store(ok);
    return ok;
}

GuardaEncerrando::GuardaEncerrando() : trava_(trava_do_encerrando()) {}
bool GuardaEncerrando::encerrando() const { return valor_encerrando; }
void GuardaEncerrando::definir(bool valor) { valor_encerrando = valor; }

void marcar_encerrando() {
    GuardaEncerrando g;
    g.definir(true);
}

bool encerrando() {
    GuardaEncerrando g;
    return g.encerrando();
}

void ao_terminar(Aplicacao& app, plataforma::EventoDeExecucao evento) {
    switch (evento) {
        case plataforma::EventoDeExecucao::pedido_de_fechar:
        case plataforma::EventoDeExecucao::pedido_de_sair:
            marcar_encerrando();
            return;
        case plataforma::EventoDeExecucao::saida:
            marcar_encerrando();
            abas::encerrar_todas_as_abas(*app.abas);
            {
                std::lock_guard g(trava_do_fim);
                // As contagens das linhas dobradas vêm antes do "fim", que é sempre a última.
                resumir_registro_dobrado();
                (void)escrever_registro("fim");
                fim_escrito = true;
            }
            return;
    }
}

void saida_automatica(plataforma::Casca& casca, std::uint32_t segundos, const plataforma::Parada& parada) {
    if (parada.esperar(std::chrono::seconds(segundos))) return;
    (void)escrever_registro("saída automática");
    casca.sair(0);
}

}  // namespace uvo::aplicacao
