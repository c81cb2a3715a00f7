#pragma once
// Servidor HTTP de teste em 127.0.0.1 que grava os bytes exatos de cada pedido e responde do
// jeito pedido: uma resposta pronta, nada (segura a conexão calado), a resposta sem fechar, ou a
// resposta seguida de 1 GiB de corpo, gerado aos pedaços (sem guardar).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uvo::teste {

class GravadorHttp {
public:
    enum class Modo { responder, calar, responder_e_segurar, pingar, inundar };

    // O que o modo `inundar` manda depois da resposta pronta, e o quanto saiu de fato.
    static constexpr std::uint64_t kInundacao = 1ull << 30;
    std::uint64_t enviados() const { return enviados_.load(); }

    static std::string resposta_json(const std::string& corpo, const std::string& status = "200 OK") {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
    }

    explicit GravadorHttp(std::string resposta = resposta_json("{}"), Modo modo = Modo::responder)
        : resposta_(std::move(resposta)), modo_(modo) {
        escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in end{};
        end.sin_family = AF_INET;
        end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        end.sin_port = 0;
        ::bind(escuta_, reinterpret_cast<sockaddr*>(&end), sizeof end);
        ::listen(escuta_, 64);
        socklen_t n = sizeof end;
        ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&end), &n);
        porta_ = ntohs(end.sin_port);
        thread_ = std::thread([this] { aceitar(); });
    }
    ~GravadorHttp() {
        parar_ = true;
        ::shutdown(escuta_, SHUT_RDWR);
        thread_.join();
        for (auto& t : conexoes_) t.join();
        ::close(escuta_);
    }
    GravadorHttp(const GravadorHttp&) = delete;
    GravadorHttp& operator=(const GravadorHttp&) = delete;

    std::uint16_t porta() const { return porta_; }

    // Pedidos completos recebidos até agora (cabeça e corpo, byte a byte).
    std::vector<std::string> pedidos() {
        std::lock_guard l(m_);
        return pedidos_;
    }
    std::size_t conexoes() {
        std::lock_guard l(m_);
        return aceitas_;
    }
    // Espera até haver `n` pedidos (ou o prazo passar).
    std::vector<std::string> esperar_pedidos(std::size_t n, std::chrono::milliseconds prazo = std::chrono::seconds(10)) {
        std::unique_lock l(m_);
        cv_.wait_for(l, prazo, [&] { return pedidos_.size() >= n; });
        return pedidos_;
    }

private:
    void aceitar() {
        for (;;) {
            pollfd p{escuta_, POLLIN, 0};
            int r = ::poll(&p, 1, 50);
            if (parar_) return;
            if (r <= 0) continue;
            int c = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            {
                std::lock_guard l(m_);
                ++aceitas_;
            }
            conexoes_.emplace_back([this, c] { atender(c); });
        }
    }

    // Espera, sem travar o fim do servidor, até o prazo ou o pedido de parar.
    void segurar(int c, std::chrono::milliseconds ate) {
        auto fim = std::chrono::steady_clock::now() + ate;
        while (!parar_ && std::chrono::steady_clock::now() < fim) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char lixo[256];
                if (::recv(c, lixo, sizeof lixo, 0) <= 0) return;
            }
        }
    }

    void atender(int c) {
        std::string bruto;
        char buf[4096];
        std::size_t esperado = std::string::npos;
        while (!parar_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            bruto.append(buf, static_cast<std::size_t>(n));
            auto fim = bruto.find("\r\n\r\n");
            if (fim != std::string::npos && esperado == std::string::npos) {
                std::size_t tamanho = 0;
                auto cl = bruto.find("Content-Length: ");
                if (cl != std::string::npos && cl < fim) tamanho = std::stoul(bruto.substr(cl + 16));
                esperado = fim + 4 + tamanho;
            }
            if (esperado != std::string::npos && bruto.size() >= esperado) break;
        }
        {
            std::lock_guard l(m_);
            pedidos_.push_back(bruto);
        }
        cv_.notify_all();
        switch (modo_) {
            case Modo::responder: ::send(c, resposta_.data(), resposta_.size(), MSG_NOSIGNAL); break;
            case Modo::calar: segurar(c, std::chrono::minutes(2)); break;
            case Modo::responder_e_segurar:
                ::send(c, resposta_.data(), resposta_.size(), MSG_NOSIGNAL);
                segurar(c, std::chrono::minutes(2));
                break;
            case Modo::inundar: {
                ::send(c, resposta_.data(), resposta_.size(), MSG_NOSIGNAL);
                const std::string bloco(65536, '{');
                for (std::uint64_t n = 0; n < kInundacao && !parar_; n += bloco.size()) {
                    if (::send(c, bloco.data(), bloco.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bloco.size()))
                        break;  // o cliente fechou
                    enviados_ += bloco.size();
                }
                break;
            }
            case Modo::pingar:
                // Um byte da resposta a cada 5 s: o cliente nunca chega ao prazo de leitura.
                for (int i = 0; i < 24 && !parar_; ++i) {
                    segurar(c, std::chrono::seconds(5));
                    if (parar_ || ::send(c, "H", 1, MSG_NOSIGNAL) != 1) break;
                }
                break;
        }
        ::close(c);
    }

    std::string resposta_;
    Modo modo_;
    int escuta_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<bool> parar_{false};
    std::atomic<std::uint64_t> enviados_{0};
    std::thread thread_;
    std::vector<std::thread> conexoes_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> pedidos_;
    std::size_t aceitas_ = 0;
};

}  // namespace uvo::teste
