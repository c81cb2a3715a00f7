#include "plataforma/vigia_de_arquivo.hpp"

#include <gio/gio.h>

#include <future>
#include <utility>

#include "comum/erro.hpp"
#include "plataforma/objeto_g.hpp"
#include "plataforma/threads.hpp"

namespace uvo::plataforma {

struct VigiaDeArquivo::Interno {
    std::string nome;  // o nome do arquivo dentro da pasta
    std::filesystem::path pasta;
    std::function<void()> mudou;
    GMainContext* ctx = nullptr;
    GMainLoop* laco = nullptr;
    ThreadComDono thread;

    ~Interno() {
        if (laco) {
            // Um idle no contexto do vigia, e não g_main_loop_quit direto: pedido antes de o laço
            // começar a rodar, o quit direto se perderia e a junção esperaria para sempre.
            GSource* fim = g_idle_source_new();
            g_source_set_callback(
                fim, [](gpointer l) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                },
                laco, nullptr);
            g_source_attach(fim, ctx);
            g_source_unref(fim);
        }
        thread.juntar();
        if (laco) g_main_loop_unref(laco);
        if (ctx) g_main_context_unref(ctx);
    }
};

namespace {

bool e_o_vigiado(GFile* f, const std::string& nome) {
    if (!f) return false;
    char* base = g_file_get_basename(f);
    const bool r = base && nome == base;
    g_free(base);
    return r;
}

void ao_mudar(GFileMonitor*, GFile* arquivo, GFile* outro, GFileMonitorEvent evento, gpointer dados) {
    auto* in = static_cast<VigiaDeArquivo::Interno*>(dados);
    switch (evento) {
        case G_FILE_MONITOR_EVENT_CREATED:
        case G_FILE_MONITOR_EVENT_DELETED:
        case G_FILE_MONITOR_EVENT_RENAMED:
        case G_FILE_MONITOR_EVENT_MOVED_IN:
        case G_FILE_MONITOR_EVENT_MOVED_OUT:
        case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT: break;
        default: return;  // a escrita ainda no meio, atributos, desmontagem
    }
    // Renomear o temporário por cima: o arquivo é o temporário e o outro, o vigiado.
    if (e_o_vigiado(arquivo, in->nome) || e_o_vigiado(outro, in->nome)) in->mudou();
}

}  // namespace

std::expected<VigiaDeArquivo, std::string> VigiaDeArquivo::vigiar(const std::filesystem::path& arquivo,
                                                                  std::function<void()> mudou) {
    VigiaDeArquivo v;
    v.i_ = std::make_unique<Interno>();
    Interno* in = v.i_.get();
    in->nome = arquivo.filename().string();
    in->pasta = arquivo.parent_path().empty() ? std::filesystem::path(".") : arquivo.parent_path();
    in->mudou = std::move(mudou);
    in->ctx = g_main_context_new();
    in->laco = g_main_loop_new(in->ctx, FALSE);
    std::promise<std::string> pronto;
    auto futuro = pronto.get_future();
    auto t = ThreadComDono::iniciar("uvo-vigia", 0, [in, &pronto] {
        // O monitor entrega os eventos no contexto padrão da thread que o cria: o deste laço.
        g_main_context_push_thread_default(in->ctx);
        auto pasta = ObjetoG<GFile>::adotar(g_file_new_for_path(in->pasta.c_str()));
        GError* erro = nullptr;
        auto monitor = ObjetoG<GFileMonitor>::adotar(
            g_file_monitor_directory(pasta.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &erro));
        if (!monitor) {
            pronto.set_value(std::string("não deu para vigiar ") + in->pasta.string() + ": " +
                             (erro && erro->message ? motivo_em_portugues(erro->message) : "?"));
            if (erro) g_error_free(erro);
        } else {
            const gulong ligacao = g_signal_connect(monitor.get(), "changed", G_CALLBACK(ao_mudar), in);
            pronto.set_value({});
            g_main_loop_run(in->laco);
            g_signal_handler_disconnect(monitor.get(), ligacao);
            g_file_monitor_cancel(monitor.get());
        }
        monitor = {};
        pasta = {};
        // O que ainda estava na fila do contexto (o fim do monitor) roda aqui, antes de soltá-lo.
        while (g_main_context_iteration(in->ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(in->ctx);
    });
    if (!t) return std::unexpected(t.error());
    in->thread = std::move(*t);
    if (std::string erro = futuro.get(); !erro.empty()) return std::unexpected(erro);
    return v;
}

VigiaDeArquivo::VigiaDeArquivo(VigiaDeArquivo&&) noexcept = default;
VigiaDeArquivo& VigiaDeArquivo::operator=(VigiaDeArquivo&&) noexcept = default;
VigiaDeArquivo::~VigiaDeArquivo() = default;

}  // namespace uvo::plataforma
