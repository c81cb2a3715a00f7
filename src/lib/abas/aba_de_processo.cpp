// A parte comum das abas de processo: a entrada, o fim da leitura, o filho e a árvore, o fim com
// "aba-fim" e a abertura desfeita.
#include "lib/abas/aba_de_processo.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>

#include "comum/registro.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "plataforma/contencao.hpp"
#include "plataforma/pty.hpp"

namespace uvo::abas {

namespace {
constexpr std::uint32_t kCodigoSemEspera = 4294967295u;
}  // namespace

// ---- Entrada ----

std::expected<void, std::string> Entrada::escrever(std::string_view dados) {
    std::expected<void, std::string> r;
    {
        std::lock_guard lk(trava_);
        if (!descartada_.load() && fd_) r = plataforma::escrever_tudo(fd_.fd(), dados);
    }
    fechar_se_descartada();
    return r;
}

void Entrada::descartar() {
    descartada_.store(true);
    fechar_se_descartada();
}

void Entrada::fechar_se_descartada() {
    if (!descartada_.load()) return;
    // Quem segura a trava agora (uma escrita presa) passa por aqui quando acabar.
    std::unique_lock lk(trava_, std::try_to_lock);
    if (lk.owns_lock()) fd_.fechar();
}

// ---- Fim da leitura ----

void FimDaLeitura::fechar() {
    {
        std::lock_guard lk(trava_);
        fechado_ = true;
    }
    cv_.notify_all();
}

void FimDaLeitura::esperar(std::chrono::milliseconds prazo) { esperar_ate(std::chrono::steady_clock::now() + prazo); }

void FimDaLeitura::esperar_ate(std::chrono::steady_clock::time_point limite) {
    std::unique_lock lk(trava_);
    cv_.wait_until(lk, limite, [&] { return fechado_; });
}

// ---- Aba de processo ----

AbaDeProcesso::AbaDeProcesso(std::uint32_t id, PartesDaAba partes)
    : Aba(id, partes.contexto.dona),
      contexto_(std::move(partes.contexto)),
      filho_(std::move(partes.filho)),
      pid_(partes.arvore->pid()),
      arvore_(std::move(partes.arvore)),
      entrada_(std::move(partes.entrada)) {}

void AbaDeProcesso::encerrar() {
    avancar(EstadoDaAba::terminando);
    arvore_->encerrar();
}

namespace {
FimDoFilho fim_do_termino(const plataforma::Termino& t) {
    if (t.codigo) return {static_cast<std::uint32_t>(*t.codigo), std::nullopt};
    return {1, t.sinal};
}
}  // namespace

FimDoFilho AbaDeProcesso::esperar_filho() {
    if (arvore_->guardada()) {
        // O guardião colheu o filho e contou como ele acabou.
        auto t = arvore_->fim_guardado();
        if (!t) return {kCodigoSemEspera, std::nullopt};
        return fim_do_termino(*t);
    }
    if (!arvore_->esperar_termino()) return {kCodigoSemEspera, std::nullopt};
    FimDoFilho fim{kCodigoSemEspera, std::nullopt};
    arvore_->colher([&] {
        auto t = filho_.esperar();
        if (!t) return;
        fim = fim_do_termino(*t);
    });
    return fim;
}

void AbaDeProcesso::apagar_configuracao() const { abas::apagar_configuracao(contexto_.porta, id_); }

void AbaDeProcesso::emitir_fim(const FimDoFilho& fim, std::string erro) const {
    ponto_local::esquecer_status_da_aba(id_);
    if (contexto_.emissor) (void)emitir_aba_fim(*contexto_.emissor, AbaFim{id_, fim.codigo, std::move(erro), fim.sinal, fluxo_->total()});
}

void AbaDeProcesso::soltar_processos() {
    // Nada mais fala com o guardião pelo pid: a árvore só o sinaliza pelo pidfd, e o `Processo` não
    // sinaliza quem já colheu. Colhê-lo agora não deixa sinal nenhum cair num pid reaproveitado.
    { plataforma::Processo guardiao(std::move(filho_)); }
    arvore_->soltar_guardiao();
    // Esta ainda não terminou: só as anteriores, cujas vigias já estão saindo, são juntadas.
    if (dona_) dona_->recolher_terminadas();
}

std::expected<void, std::string> AbaDeProcesso::iniciar_vigia(std::string nome) {
    auto t = plataforma::ThreadComDono::iniciar(std::move(nome), 0, [this] { vigiar(); });
    if (!t) return std::unexpected(t.error());
    vigia_ = std::move(*t);
    avancar(EstadoDaAba::viva);
    return {};
}

void AbaDeProcesso::desfazer() {
    retirar();
    arvore_->encerrar();
    parar();
    juntar_leitores();
    (void)esperar_filho();
    entrada_.descartar();
    apagar_configuracao();
    avancar(EstadoDaAba::terminada);
}

// ---- Marca, árvore e arquivo da sessão ----

// A marca leva um número que nunca se repete no processo: uma aba nova com o id de uma que ainda
// está acabando (abas recriadas) não pode ser achada pelas passadas da velha.
std::string nova_marca(std::uint32_t id) {
    static std::atomic<std::uint64_t> seguinte{1};
    return plataforma::marca_da_aba(id) + "-" + std::to_string(seguinte.fetch_add(1));
}

void marcar_comando(plataforma::Comando& c, const std::string& marca) {
    if (!c.ambiente) c.ambiente = plataforma::AmbienteDoFilho::do_processo();
    c.ambiente->definir(plataforma::kVariavelDaMarca, marca);
}

namespace {

// O guardião onde o contexto manda, ou ao lado do programa. Sem ele (uma instalação sem o
// executável), as abas rodam direto; o registro diz por quê uma vez.
std::optional<std::filesystem::path> guardiao_da_aba(const ContextoDasAbas& ctx) {
    auto g = ctx.guardiao ? ctx.guardiao() : plataforma::caminho_do_guardiao();
    if (g) return *g;
    static std::once_flag avisado;
    std::call_once(avisado, [&] { (void)escrever_registro("abas sem guardião: " + g.error()); });
    return std::nullopt;
}

}  // namespace

std::expected<plataforma::Guardado, std::string> iniciar_filho_da_aba(const ContextoDasAbas& ctx, std::uint32_t id,
                                                                      plataforma::Comando c, plataforma::Pty* pty) {
    const std::string marca = nova_marca(id);
    marcar_comando(c, marca);
    std::expected<plataforma::Guardado, std::string> r = std::unexpected(std::string());
    if (auto guardiao = guardiao_da_aba(ctx)) {
        r = pty ? pty->iniciar_guardado(std::move(c), marca, *guardiao) : plataforma::iniciar_guardado(c, marca, *guardiao);
    } else {
        auto p = pty ? pty->iniciar(std::move(c)) : plataforma::Processo::iniciar(c);
        if (!p) return std::unexpected(p.error());
        const int pid = p->pid();
        r = plataforma::Guardado{std::move(*p), std::make_unique<plataforma::ArvoreDeProcessos>(pid, marca)};
    }
    if (!r) return r;
    // O escopo leva o guardião e o filho (o que o filho iniciou antes disso fica de fora, mas
    // debaixo do guardião).
    auto& arvore = *r->arvore;
    const int primeiro = arvore.guardada() ? arvore.pid_do_guardiao() : arvore.pid();
    if (auto unidade = plataforma::por_em_escopo(primeiro, id, arvore.guardada() ? arvore.pid() : 0))
        arvore.definir_escopo(std::move(*unidade));
    return r;
}

void apagar_configuracao(std::uint16_t porta, std::uint32_t id) {
    // Sem o arquivo, o número já não é de uma aba aberta: o ponto local ainda atende o que o claude
    // dela manda ao sair, por pouco tempo.
    ponto_local::deixar_de_atender_aba(id);
    std::error_code ec;
    std::filesystem::remove(arquivo_da_sessao_da_aba(porta, id), ec);
}

void desfazer_filho(PartesDaAba& partes) {
    partes.arvore->encerrar();
    if (partes.arvore->guardada()) {
        (void)partes.arvore->fim_guardado();
        (void)partes.filho.esperar();
        return;
    }
    (void)partes.arvore->esperar_termino();
    partes.arvore->colher([&] { (void)partes.filho.esperar(); });
}

}  // namespace uvo::abas
