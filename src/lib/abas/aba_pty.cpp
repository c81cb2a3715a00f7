// A aba de terminal: um processo num pty, com o leitor da saída "pty-leitura-{id}" e a vigia
// "pty-espera-{id}".
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "lib/abas/aba_de_processo.hpp"
#include "lib/abas/comando.hpp"
#include "plataforma/pty.hpp"

namespace uvo::abas {

namespace {

constexpr std::size_t kLeitura = 65536;

class AbaPty final : public AbaDeProcesso {
public:
    AbaPty(std::uint32_t id, PartesDaAba partes, std::shared_ptr<plataforma::Pty> pty, plataforma::LeitorPty leitor)
        : AbaDeProcesso(id, std::move(partes)), pty_(std::move(pty)), leitor_pty_(std::move(leitor)) {}
    ~AbaPty() override { vigia_.juntar(); }

    std::expected<void, std::string> redimensionar(std::uint16_t cols, std::uint16_t rows) override {
        std::lock_guard lk(trava_pty_);
        if (!pty_) return {};
        return pty_->redimensionar(std::max<std::uint16_t>(rows, 2), std::max<std::uint16_t>(cols, 10));
    }

    std::expected<void, std::string> terminar(std::chrono::milliseconds) override {
        // Só o filho; o resto da sessão do pty acaba quando a vigia o vê terminar.
        auto r = arvore_->matar_filho();
        if (r) avancar(EstadoDaAba::terminando);
        return r;
    }

    void parar() override {
        fluxo_->fechar_fluxo();
        std::lock_guard lk(trava_pty_);
        if (pty_) pty_->parar_leitor();
    }

    std::expected<void, std::string> iniciar() override {
        auto t = plataforma::ThreadComDono::iniciar(fmt::format("pty-leitura-{}", id_), 0, [this] { ler(); });
        if (!t) return std::unexpected(t.error());
        leitor_ = std::move(*t);
        return iniciar_vigia(nome_pty_espera(id_));
    }

private:
    void ler() {
        std::vector<char> buf(kLeitura);
        while (fluxo_->esperar_vez()) {
            auto n = leitor_pty_.ler(buf.data(), buf.size());
            if (!n || *n == 0) break;
            // A conta antes da fila: uma confirmação nunca chega antes da soma dos seus bytes.
            fluxo_->somar_pendente(*n);
            contexto_.saida->enfileirar_saida(id_, std::string_view(buf.data(), *n));
        }
        fim_da_leitura_.fechar();
    }

    void vigiar() override {
        const FimDoFilho fim = esperar_filho();
        avancar(EstadoDaAba::terminando);
        apagar_configuracao();
        // Como o fechamento do console: o que sobrou na sessão do terminal (trabalhos em segundo
        // plano) acaba junto com o filho, e não segura o terminal aberto.
        arvore_->encerrar();
        // O que foi escrito antes do fim ainda está no pty: o leitor lê até o fim (o núcleo só dá o
        // fim depois de entregar tudo), com prazo, para a última saída não se perder.
        fim_da_leitura_.esperar(contexto_.prazos.espera_da_saida);
        retirar();
        // Quem ainda segura o escravo não prende o leitor: ele para e o mestre fecha.
        {
            std::lock_guard lk(trava_pty_);
            pty_->parar_leitor();
            pty_.reset();
        }
        entrada_.descartar();
        emitir_fim(fim, {});
        leitor_.juntar();
        // Sem leitor, a última cópia do mestre fecha: o pty volta ao sistema já, não quando a aba sair
        // da memória.
        leitor_pty_.fechar();
        soltar_processos();
        avancar(EstadoDaAba::terminada);
    }

    void juntar_leitores() override {
        {
            std::lock_guard lk(trava_pty_);
            if (pty_) pty_->parar_leitor();
        }
        leitor_.juntar();
    }

    std::mutex trava_pty_;
    std::shared_ptr<plataforma::Pty> pty_;  // o mestre: redimensionar; solto no fim
    plataforma::LeitorPty leitor_pty_;
    FimDaLeitura fim_da_leitura_;
    plataforma::ThreadComDono leitor_;
};

}  // namespace

std::expected<std::shared_ptr<AbaDeProcesso>, std::string> abrir_no_pty(const ContextoDasAbas& ctx, std::uint32_t id,
                                                                        const PedidoAba& pedido, const std::string& pasta) {
    auto comando = montar_comando_da_aba(id, pedido, pasta, ctx.receptor, ctx.ferramenta);
    if (!comando) return std::unexpected(comando.error());
    auto pty = plataforma::Pty::abrir(std::max<std::uint16_t>(pedido.rows, 2), std::max<std::uint16_t>(pedido.cols, 10));
    if (!pty) return std::unexpected(pty.error());
    auto iniciado = iniciar_filho_da_aba(ctx, id, std::move(*comando), pty->get());
    if (!iniciado) return std::unexpected(iniciado.error());
    PartesDaAba partes{LigacoesDaAba::de(ctx), std::move(iniciado->guardiao), std::move(iniciado->arvore), {}};

    auto leitor = (*pty)->leitor();
    auto escritor = leitor ? (*pty)->escritor() : std::expected<plataforma::Descritor, std::string>(std::unexpected(leitor.error()));
    if (!leitor || !escritor) {
        desfazer_filho(partes);
        return std::unexpected(!leitor ? leitor.error() : escritor.error());
    }
    partes.entrada = std::move(*escritor);
    return std::make_shared<AbaPty>(id, std::move(partes), *pty, std::move(*leitor));
}

}  // namespace uvo::abas
