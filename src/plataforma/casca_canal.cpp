// O canal de bytes da casca WebKit: um cano cujo lado de leitura é o corpo de uma resposta sem fim
// de uvo://localhost/saida/<canal>; quadros com o tamanho na frente (4 bytes, little-endian).
#include "plataforma/casca_webkit_interno.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/json.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/threads.hpp"

namespace uvo::plataforma {

bool referencia_de_canal_valida(std::string_view referencia) {
    if (!referencia.starts_with(prefixo_do_canal)) return false;
    std::string_view id = referencia.substr(prefixo_do_canal.size());
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string quadro_com_tamanho(std::string_view bytes) {
    std::string quadro;
    quadro.reserve(bytes.size() + 4);
    std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    char t[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
                 static_cast<char>((n >> 24) & 0xff)};
    quadro.append(t, 4);
    quadro.append(bytes);
    return quadro;
}

class CanalWebKit : public CanalDeBytes {
public:
    struct Estado {
        explicit Estado(Parada p) : parada(std::move(p)) {}
        std::mutex m;
        std::condition_variable cv;
        std::deque<std::string> fila;
        bool fechar = false;
        bool quebrado = false;
        bool acabou = false;
        int fd = -1;
        Parada parada;  // a escrita desiste (a página não lê mais)
    };

    CanalWebKit(std::shared_ptr<Estado> e, ThreadComDono escritor) : e_(std::move(e)), escritor_(std::move(escritor)) {}
    ~CanalWebKit() override {
        // Quem escreve esvazia a fila e fecha o cano: a página vê o fim do fluxo. Uma página que
        // não lê mais tem um prazo; depois o resto se perde. O dono espera a thread acabar.
        {
            std::unique_lock lk(e_->m);
            e_->fechar = true;
            e_->cv.notify_all();
            if (!e_->cv.wait_for(lk, std::chrono::seconds(2), [&] { return e_->acabou; })) e_->parada.sinalizar();
        }
        escritor_.juntar();
    }

    std::expected<void, std::string> enviar(std::string bytes) override {
        if (bytes.size() > 0xffffffffu) return std::unexpected("quadro grande demais para o canal");
        std::string quadro = quadro_com_tamanho(bytes);
        std::lock_guard lk(e_->m);
        if (e_->quebrado) return std::unexpected("a página fechou o canal de saída");
        e_->fila.push_back(std::move(quadro));
        e_->cv.notify_one();
        return {};
    }

    bool quebrado() const {
        std::lock_guard lk(e_->m);
        return e_->quebrado;
    }

    static void escrever(std::shared_ptr<Estado> e) {
        std::unique_lock lk(e->m);
        for (;;) {
            e->cv.wait(lk, [&] { return !e->fila.empty() || e->fechar; });
            if (e->fila.empty()) break;
            std::string dados = std::move(e->fila.front());
            e->fila.pop_front();
            lk.unlock();
            auto r = plataforma::escrever_tudo(e->fd, dados, e->parada.fd());
            lk.lock();
            if (!r) {
                e->quebrado = true;
                e->fila.clear();
                break;
            }
        }
        ::close(e->fd);
        e->fd = -1;
        e->acabou = true;
        e->cv.notify_all();
    }

private:
    std::shared_ptr<Estado> e_;
    ThreadComDono escritor_;
};

void CascaWebKit::Impl::abrir_canal(WebKitURISchemeRequest* req, std::string id) {
    if (!referencia_de_canal_valida(std::string(prefixo_do_canal) + id)) {
        terminar_com_erro(req, 400, "canal de saída com nome inválido");
        return;
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        terminar_com_erro(req, 500, ultimo_erro());
        return;
    }
    ::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
    auto parada = Parada::criar();
    if (!parada) {
        ::close(p[0]);
        ::close(p[1]);
        terminar_com_erro(req, 500, parada.error());
        return;
    }
    auto estado = std::make_shared<CanalWebKit::Estado>(std::move(*parada));
    estado->fd = p[1];
    // Um quadro vazio abre o fluxo: a resposta só começa depois da primeira leitura.
    estado->fila.push_back(std::string(4, '\0'));
    auto escritor = ThreadComDono::iniciar("uvo-canal", 0, [estado] { CanalWebKit::escrever(estado); });
    if (!escritor) {
        ::close(p[0]);
        ::close(p[1]);
        terminar_com_erro(req, 500, escritor.error());
        return;
    }
    auto canal = std::make_shared<CanalWebKit>(estado, std::move(*escritor));
    {
        std::lock_guard lk(m_canais);
        // A página tem um canal só: os que a página largou (cano quebrado) ou que ninguém mais
        // usa (a saída já trocou de canal) fecham aqui, e o fluxo deles termina.
        for (auto it = canais.begin(); it != canais.end();) {
            if (it->second->quebrado() || it->second.use_count() == 1)
                it = canais.erase(it);
            else
                ++it;
        }
        canais[id] = canal;
    }
    enviar_resposta(req, 200, "application/octet-stream", ObjetoG<GInputStream>::adotar(g_unix_input_stream_new(p[0], TRUE)),
                    -1, {{"Cache-Control", "no-store"}});
}

std::expected<void, std::string> CascaWebKit::Impl::iniciar_servidor_de_canais() {
    if (servidor_de_canais) return {};
    // As confirmações da página chegam pela conexão, na thread do servidor, e vão ao mesmo
    // comando `processado` de sempre; nada mais passa por ali.
    Impl* self = this;
    auto s = ServidorDeCanais::iniciar(std::string(esquema_dos_ativos) + "://" + std::string(host_dos_ativos),
                                       [self](std::string texto) {
                                           auto v = ler_json(texto);
                                           if (!v || !v->is_object() || !self->tratador) return;
                                           auto c = Chamada::com_json("processado", std::move(*v), {}, [](Resposta) {});
                                           self->tratador(c);
                                       });
    if (!s) return std::unexpected(s.error());
    servidor_de_canais = std::move(*s);
    return {};
}

void CascaWebKit::Impl::abrir_canal_ws(WebKitURISchemeRequest* req, std::string id) {
    if (!referencia_de_canal_valida(std::string(prefixo_do_canal) + id)) {
        terminar_com_erro(req, 400, "canal de saída com nome inválido");
        return;
    }
    if (auto r = iniciar_servidor_de_canais(); !r) {
        terminar_com_erro(req, 500, r.error());
        return;
    }
    auto novo = servidor_de_canais->novo_canal(id);
    if (!novo) {
        terminar_com_erro(req, 500, novo.error());
        return;
    }
    {
        std::lock_guard lk(m_canais);
        // Como no cano: os que a página largou e os que a saída já trocou saem daqui.
        for (auto it = canais_ws.begin(); it != canais_ws.end();) {
            if (it->second->quebrado() || (it->second.use_count() == 1 && it->second->conectado()))
                it = canais_ws.erase(it);
            else
                ++it;
        }
        canais_ws[id] = novo->first;
    }
    terminar(req, 200, "application/json", escrever_compacto(Json{{"endereco", novo->second}}));
}

std::expected<std::shared_ptr<CanalDeBytes>, std::string> CascaWebKit::canal_de_saida(std::string_view referencia) {
    if (!referencia_de_canal_valida(referencia))
        return std::unexpected("não é uma referência de canal: " + escrever_compacto(Json(std::string(referencia))));
    std::string id(referencia.substr(prefixo_do_canal.size()));
    std::lock_guard lk(impl_->m_canais);
    // Um canal por WebSocket vale já antes de o servidor acabar de aceitar a conexão (a página só
    // liga depois que ela abriu do lado dela): os quadros esperam por ela.
    if (auto ws = impl_->canais_ws.find(id); ws != impl_->canais_ws.end() && !ws->second->quebrado()) return ws->second;
    auto it = impl_->canais.find(id);
    std::shared_ptr<CanalWebKit> canal = it == impl_->canais.end() ? nullptr : it->second;
    if (!canal || canal->quebrado())
        return std::unexpected("canal de saída desconhecido: " + escrever_compacto(Json(std::string(referencia))));
    return canal;
}

}  // namespace uvo::plataforma
