// Eventos para a página e a fila de trabalho da thread principal da casca WebKit.
#include "plataforma/casca_webkit_interno.hpp"

#include "comum/erro.hpp"

#include "plataforma/threads.hpp"

namespace uvo::plataforma {

FilaDeTrabalho::~FilaDeTrabalho() {
    {
        // The flag changes under the lock; otherwise the worker could test it, miss the
        // notification and sleep forever, leaving the join below stuck.
        std::lock_guard lk(m_);
        fim_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::expected<void, std::string> FilaDeTrabalho::enviar(std::function<void()> trabalho) {
    std::lock_guard lk(m_);
    // The thread starts with the first job. If it cannot start, nothing is queued and the caller
    // must answer for the job itself.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { rodar(); });
        } catch (const std::system_error& e) {
            return std::unexpected(std::string("não deu para iniciar a thread ") + nome_ + ": " + motivo_em_portugues(e.what()));
        }
    }
    fila_.push_back(std::move(trabalho));
    cv_.notify_one();
    return {};
}

void FilaDeTrabalho::rodar() {
    nomear_esta_thread(nome_);
    std::unique_lock lk(m_);
    for (;;) {
        cv_.wait(lk, [&] { return fim_ || !fila_.empty(); });
        // No fim, o que ainda estava na fila roda: cada pedido ainda é respondido.
        if (fila_.empty()) return;
        auto trabalho = std::move(fila_.front());
        fila_.pop_front();
        // Jobs run without the lock, so other threads can keep queuing and a job may itself call
        // enviar.
        lk.unlock();
        trabalho();
        lk.lock();
    }
}

void CascaWebKit::Impl::na_principal(std::function<void()> f) {
    std::lock_guard lk(m_fila);
    fila.push_back(std::move(f));
    // One idle callback serves everything queued before it runs.
    if (fila_agendada) return;
    fila_agendada = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drenar_fila, this, nullptr);
}

gboolean CascaWebKit::Impl::drenar_fila(gpointer dados) {
    auto* self = static_cast<Impl*>(dados);
    std::deque<std::function<void()>> itens;
    {
        std::lock_guard lk(self->m_fila);
        // The items are taken and the flag cleared under the same lock. Whatever is queued
        // afterwards, even by one of these items, schedules a new callback.
        itens.swap(self->fila);
        self->fila_agendada = false;
    }
    for (auto& f : itens) f();
    return G_SOURCE_REMOVE;
}

gboolean CascaWebKit::Impl::drenar_eventos(gpointer dados) {
    auto* self = static_cast<Impl*>(dados);
    std::string script;
    {
        std::lock_guard lk(self->m_eventos);
        script.swap(self->eventos);
        self->eventos_agendados = false;
    }
    if (self->vista && !script.empty())
        webkit_web_view_evaluate_javascript(self->vista, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void CascaWebKit::Impl::sem_vista() {
    {
        std::lock_guard lk(m_eventos);
        // emitir reads this flag under the same lock, from whichever thread calls it; vista itself
        // is left to the main thread.
        tem_vista = false;
    }
    vista = nullptr;
}

std::expected<void, std::string> CascaWebKit::emitir(std::string_view nome, std::string_view json) {
    if (!nome_de_evento_valido(nome)) return std::unexpected("nome de evento recusado: " + std::string(nome));
    // The value is pasted unquoted into the script, so anything that is not valid JSON would break
    // the whole batch of events.
    if (!nlohmann::json::accept(json)) return std::unexpected("valor do evento " + std::string(nome) + " não é JSON");
    auto& s = *impl_;
    std::lock_guard lk(s.m_eventos);
    if (!s.tem_vista) return std::unexpected("não há página para o evento " + std::string(nome));
    // The guard skips the event when the page has not defined its receiver. Calls accumulate in
    // one string and are evaluated together, in order.
    s.eventos += "window.__uvo&&window.__uvo.evento(\"";
    s.eventos += nome;
    s.eventos += "\",";
    s.eventos += json;
    s.eventos += ");\n";
    if (!s.eventos_agendados) {
        s.eventos_agendados = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drenar_eventos, impl_.get(), nullptr);
    }
    return {};
}

}  // namespace uvo::plataforma
