// A parte comum das abas de processo: a entrada, o fim da leitura, o filho e a árvore, o fim com
// "aba-fim" e a abertura desfeita.
#include "lib/abas/aba_de_processo.hpp"

#include <atomic>
#include <filesystem>
#include <utility>

#include "plataforma/contencao.hpp"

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

std::uint32_t AbaDeProcesso::esperar_filho() {
    // O guardião colheu o filho e contou como ele acabou.
    auto t = arvore_->fim_guardado();
    if (!t) return kCodigoSemEspera;
    return t->codigo ? static_cast<std::uint32_t>(*t->codigo) : 1;
}

void AbaDeProcesso::apagar_configuracao() const { abas::apagar_configuracao(contexto_.porta, id_); }

void AbaDeProcesso::emitir_fim(std::uint32_t codigo, std::string erro) const {
    if (contexto_.emissor) (void)emitir_aba_fim(*contexto_.emissor, AbaFim{id_, codigo, std::move(erro)});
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

void por_em_escopo_da_aba(plataforma::ArvoreDeProcessos& arvore, std::uint32_t id) {
    if (auto unidade = plataforma::por_em_escopo(arvore.pid_do_guardiao(), id, arvore.pid()))
        arvore.definir_escopo(std::move(*unidade));
}

void apagar_configuracao(std::uint16_t porta, std::uint32_t id) {
    std::error_code ec;
    std::filesystem::remove(arquivo_da_sessao_da_aba(porta, id), ec);
}

void desfazer_filho(PartesDaAba& partes) {
    partes.arvore->encerrar();
    (void)partes.arvore->fim_guardado();
    (void)partes.filho.esperar();
}

}  // namespace uvo::abas
