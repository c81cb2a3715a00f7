// A aba do `claude` canalizado (stream-json): o leitor da saída "claude-saida-{id}", o do stderr
// "claude-stderr-{id}", a vigia "claude-espera-{id}" e, depois de um `fechar`, a thread do prazo
// "claude-fim-{id}", que mata a árvore `matar_depois` depois de cada fechamento.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/abas/aba_de_processo.hpp"
#include "lib/abas/comando.hpp"

namespace uvo::abas {

namespace {

constexpr std::size_t kLeitura = 65536;

using Relogio = std::chrono::steady_clock;

class AbaCanalizada final : public AbaDeProcesso {
public:
    AbaCanalizada(std::uint32_t id, PartesDaAba partes, plataforma::Descritor saida, plataforma::Descritor erro,
                  plataforma::Parada parada)
        : AbaDeProcesso(id, std::move(partes)),
          saida_do_filho_(std::move(saida)),
          erro_do_filho_(std::move(erro)),
          parada_(std::move(parada)) {}
    ~AbaCanalizada() override { vigia_.juntar(); }

    std::expected<void, std::string> redimensionar(std::uint16_t, std::uint16_t) override { return {}; }

    std::expected<void, std::string> terminar(std::chrono::milliseconds matar_depois) override {
        {
            std::lock_guard lk(trava_prazos_);
            // A vigia já tirou a aba: o fim da árvore é dela.
            if (sem_prazos_novos_) return {};
            prazos_.push_back(Relogio::now() + matar_depois);
            if (!prazo_.ativa()) {
                auto t = plataforma::ThreadComDono::iniciar(fmt::format("claude-fim-{}", id_), 0, [this] { cumprir_prazos(); });
                if (!t) {
                    prazos_.pop_back();
                    return std::unexpected(t.error());
                }
                prazo_ = std::move(*t);
            }
        }
        prazo_cv_.notify_all();
        avancar(EstadoDaAba::terminando);
        // O filho lê o fim da entrada agora; uma escrita presa a solta quando acabar.
        entrada_.descartar();
        return {};
    }

    void parar() override {
        fluxo_->fechar_fluxo();
        {
            // A parada, com a trava: a vigia a fecha no fim dela.
            std::lock_guard lk(trava_prazos_);
            if (parada_) parada_->sinalizar();
            parar_ = true;
        }
        prazo_cv_.notify_all();
    }

    std::expected<void, std::string> iniciar() override {
        auto t1 = plataforma::ThreadComDono::iniciar(fmt::format("claude-saida-{}", id_), 0, [this] { ler_saida(); });
        if (!t1) return std::unexpected(t1.error());
        leitor_saida_ = std::move(*t1);
        auto t2 = plataforma::ThreadComDono::iniciar(fmt::format("claude-stderr-{}", id_), 0, [this] { ler_stderr(); });
        if (!t2) return std::unexpected(t2.error());
        leitor_erro_ = std::move(*t2);
        return iniciar_vigia(fmt::format("claude-espera-{}", id_));
    }

private:
    void ler_saida() {
        std::vector<char> buf(kLeitura);
        for (;;) {
            // A vez é pedida, mas a resposta não importa: este leitor só para no fim do cano.
            (void)fluxo_->esperar_vez();
            auto n = plataforma::ler_ou_parar(saida_do_filho_.fd(), parada_->fd(), buf.data(), buf.size());
            if (!n || *n == 0) break;
            fluxo_->somar_pendente(*n);
            contexto_.saida->enfileirar_saida(id_, std::string_view(buf.data(), *n));
        }
        saida_do_filho_.fechar();
        fim_da_saida_.fechar();
    }

    void guardar_linha(std::string_view bruta, int& tomadas) {
        std::string texto = utf8_com_perdas(bruta);
        while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
        std::string linha(primeiros_caracteres(texto, 400));
        if (aparar(linha).empty()) return;
        if (tomadas < 40) (void)escrever_registro(fmt::format("aba {} stderr: {}", id_, linha));
        {
            std::lock_guard lk(trava_cauda_);
            cauda_.push_back(std::move(linha));
            if (cauda_.size() > 20) cauda_.pop_front();
        }
        ++tomadas;
    }

    void ler_stderr() {
        constexpr std::size_t kMaxLinha = 65536;
        std::vector<char> buf(8192);
        std::size_t ini = 0, fim = 0;
        int tomadas = 0;
        std::string linha;
        bool acabou = false;
        while (!acabou) {
            linha.clear();
            for (;;) {
                if (ini == fim) {
                    auto n = plataforma::ler_ou_parar(erro_do_filho_.fd(), parada_->fd(), buf.data(), buf.size());
                    if (!n) {
                        // Erro de leitura: o que estava pela metade não conta.
                        linha.clear();
                        acabou = true;
                        break;
                    }
                    if (*n == 0) {
                        acabou = true;
                        break;
                    }
                    ini = 0;
                    fim = *n;
                }
                std::size_t cabe = std::min(fim - ini, kMaxLinha - linha.size());
                const char* lf = static_cast<const char*>(std::memchr(buf.data() + ini, '\n', cabe));
                if (lf) {
                    std::size_t n = static_cast<std::size_t>(lf - (buf.data() + ini)) + 1;
                    linha.append(buf.data() + ini, n);
                    ini += n;
                    break;
                }
                linha.append(buf.data() + ini, cabe);
                ini += cabe;
                if (linha.size() == kMaxLinha) break;  // linha longa: um pedaço de cada vez
            }
            if (!linha.empty()) guardar_linha(linha, tomadas);
        }
        erro_do_filho_.fechar();
        fim_do_erro_.fechar();
    }

    // O corpo de "claude-fim-{id}": cada `fechar` deixa um prazo; vencido, a árvore morre (mesmo
    // que o filho já tenha saído). Na saída do programa (`parar`), os prazos vencem já.
    void cumprir_prazos() {
        std::unique_lock lk(trava_prazos_);
        for (;;) {
            if (prazos_.empty()) {
                if (sem_prazos_novos_ || parar_) return;
                prazo_cv_.wait(lk);
                continue;
            }
            if (!parar_ && Relogio::now() < prazos_.front()) {
                prazo_cv_.wait_until(lk, prazos_.front());
                continue;
            }
            prazos_.pop_front();
            lk.unlock();
            arvore_->encerrar();
            lk.lock();
        }
    }

    void vigiar() override {
        const FimDoFilho fim = esperar_filho();
        avancar(EstadoDaAba::terminando);
        apagar_configuracao();
        // Os dois leitores no mesmo prazo: as últimas linhas do stderr são o motivo do fim, e com a
        // máquina ocupada o leitor delas pode ainda não as ter lido quando o claude sai.
        const auto limite = Relogio::now() + contexto_.prazos.espera_da_saida;
        fim_da_saida_.esperar_ate(limite);
        fim_do_erro_.esperar_ate(limite);
        std::this_thread::sleep_for(contexto_.prazos.pausa_final);
        retirar();
        entrada_.descartar();
        // Como o fim de um job: o que a sessão deixou para trás morre quando a aba sai e nenhum
        // prazo de um `fechar` está correndo; com um prazo, quando o último vencer.
        bool com_prazo;
        {
            std::lock_guard lk(trava_prazos_);
            sem_prazos_novos_ = true;
            com_prazo = !prazos_.empty();
        }
        prazo_cv_.notify_all();
        if (!com_prazo) arvore_->encerrar();
        std::string erro;
        {
            std::lock_guard lk(trava_cauda_);
            for (const auto& l : cauda_) {
                if (!erro.empty()) erro += '\n';
                erro += l;
            }
        }
        emitir_fim(fim, std::move(erro));
        prazo_.juntar();
        if (com_prazo) arvore_->encerrar();
        juntar_leitores();
        {
            std::lock_guard lk(trava_prazos_);
            parada_.reset();
        }
        soltar_processos();
        avancar(EstadoDaAba::terminada);
    }

    void juntar_leitores() override {
        leitor_saida_.juntar();
        leitor_erro_.juntar();
    }

    plataforma::Descritor saida_do_filho_;
    plataforma::Descritor erro_do_filho_;
    std::optional<plataforma::Parada> parada_;  // solta pela vigia no fim, com `trava_prazos_`
    FimDaLeitura fim_da_saida_;
    FimDaLeitura fim_do_erro_;
    // As últimas 20 linhas do stderr.
    std::mutex trava_cauda_;
    std::deque<std::string> cauda_;

    std::mutex trava_prazos_;
    std::condition_variable prazo_cv_;
    std::deque<Relogio::time_point> prazos_;
    bool sem_prazos_novos_ = false;
    bool parar_ = false;

    plataforma::ThreadComDono leitor_saida_;
    plataforma::ThreadComDono leitor_erro_;
    plataforma::ThreadComDono prazo_;
};

}  // namespace

std::expected<std::shared_ptr<AbaDeProcesso>, std::string> abrir_canalizada(const ContextoDasAbas& ctx, std::uint32_t id,
                                                                           const PedidoAba& pedido,
                                                                           const std::string& pasta) {
    auto cmd = montar_comando_do_claude(id, pedido, ctx.receptor, true, ctx.ferramenta);
    if (!cmd) return std::unexpected(cmd.error());
    plataforma::Comando c;
    c.programa = cmd->programa;
    c.argumentos = cmd->argumentos;
    c.ambiente = ambiente_do_claude(*cmd);
    c.pasta = pasta;
    c.entrada = c.saida = c.erro = plataforma::Fluxo::cano;
    // Sessão própria: o grupo e a sessão do filho fazem as vezes do job.
    c.nova_sessao = true;
    auto parada = plataforma::Parada::criar();
    if (!parada) return std::unexpected(parada.error());
    auto iniciado = iniciar_filho_da_aba(ctx, id, std::move(c), nullptr);
    if (!iniciado) return std::unexpected(fmt::format("não deu para rodar o claude: {}", iniciado.error()));
    PartesDaAba partes{LigacoesDaAba::de(ctx), std::move(iniciado->guardiao), std::move(iniciado->arvore), {}};

    partes.entrada = partes.filho.tomar_entrada();
    auto saida = partes.filho.tomar_saida();
    auto erro = partes.filho.tomar_erro();
    const char* falta = !partes.entrada ? "sem a entrada do claude"
                        : !saida        ? "sem a saída do claude"
                        : !erro         ? "sem o stderr do claude"
                                        : nullptr;
    if (falta) {
        desfazer_filho(partes);
        return std::unexpected(std::string(falta));
    }
    return std::make_shared<AbaCanalizada>(id, std::move(partes), std::move(saida), std::move(erro), std::move(*parada));
}

}  // namespace uvo::abas
