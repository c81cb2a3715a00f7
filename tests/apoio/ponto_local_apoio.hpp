#pragma once
// Apoio dos testes do ponto local: um emissor que grava os eventos, um servidor de verdade num
// ouvinte em 127.0.0.1 e um cliente de soquete cru (envios em pedaços, meio fechamento, leitura
// até o fim com limite).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "comum/registro.hpp"
#include "lib/ponto_local/interno.hpp"
#include "plataforma/rede.hpp"
#include "plataforma/threads.hpp"

namespace uvo::teste {

// Cada teste começa com a dobra do registro zerada: a enxurrada de um (os pedidos segurados, as
// recusas) não cala as linhas que o seguinte espera, em qualquer ordem das suítes embaralhadas.
class DobraZeradaACadaTeste : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { resumir_registro_dobrado(); }
};
inline const bool kDobraZeradaACadaTeste = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DobraZeradaACadaTeste);
    return true;
}();

struct EventoGravado {
    std::string nome;
    std::string json;
};

class Gravador : public Emissor {
public:
    std::expected<void, std::string> emitir(std::string_view nome, std::string_view json) override {
        {
            std::lock_guard g(trava_);
            eventos_.push_back({std::string(nome), std::string(json)});
        }
        sinal_.notify_all();
        return {};
    }

    // O primeiro evento (a partir de `de`) que satisfaz o predicado, esperando até `prazo`.
    std::optional<EventoGravado> esperar(const std::function<bool(const EventoGravado&)>& pred,
                                         std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
        std::unique_lock g(trava_);
        std::optional<EventoGravado> achado;
        sinal_.wait_for(g, prazo, [&] {
            for (const auto& e : eventos_)
                if (pred(e)) {
                    achado = e;
                    return true;
                }
            return false;
        });
        return achado;
    }

    std::optional<EventoGravado> esperar_nome(const std::string& nome,
                                              std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
        return esperar([&](const EventoGravado& e) { return e.nome == nome; }, prazo);
    }

    // O evento `nome` da aba `aba` (o campo "id" do JSON): num servidor que outros testes também
    // usam, só o pedido do próprio teste o satisfaz.
    std::optional<EventoGravado> esperar_da_aba(const std::string& nome, std::uint64_t aba,
                                                std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
        return esperar(
            [&](const EventoGravado& e) {
                if (e.nome != nome) return false;
                auto v = ler_json(e.json);
                return v && v->is_object() && v->contains("id") && (*v)["id"].is_number_unsigned() &&
                       (*v)["id"].get<std::uint64_t>() == aba;
            },
            prazo);
    }

    std::vector<EventoGravado> todos() {
        std::lock_guard g(trava_);
        return eventos_;
    }

private:
    std::mutex trava_;
    std::condition_variable sinal_;
    std::vector<EventoGravado> eventos_;
};

// Um ponto local de pé numa thread com dono. Destruído (no fim do teste, ou do processo para os
// estáticos), para o laço, que acorda e junta as threads dos pedidos; o gravador vive até lá.
struct ServidorDeTeste {
    Gravador* gravador = nullptr;
    std::uint16_t porta = 0;

    std::unique_ptr<Gravador> dono_do_gravador;
    std::shared_ptr<plataforma::Parada> parada;
    plataforma::ThreadComDono laco;

    ServidorDeTeste() = default;
    ServidorDeTeste(ServidorDeTeste&&) = default;
    ServidorDeTeste& operator=(ServidorDeTeste&&) = delete;
    ~ServidorDeTeste() { parar(); }

    // Para o laço e espera ele voltar (nada na segunda vez).
    void parar() {
        if (parada) parada->sinalizar();
        laco.juntar();
    }
};

// O registro do programa num arquivo só deste processo de teste, apagado no fim dos testes. Para a
// inicialização de uma constante global: antes de qualquer thread.
inline std::string registro_so_deste_teste(const std::string& nome) {
    class Apagar : public ::testing::Environment {
    public:
        explicit Apagar(std::string caminho) : caminho_(std::move(caminho)) {}
        void TearDown() override { ::unlink(caminho_.c_str()); }

    private:
        std::string caminho_;
    };
    std::string caminho = "/tmp/uvo-teste-" + nome + "-" + std::to_string(::getpid()) + ".log";
    ::unlink(caminho.c_str());
    ::setenv("UVO_P3_REGISTRO", caminho.c_str(), 1);
    ::testing::AddGlobalTestEnvironment(new Apagar(caminho));
    return caminho;
}

// As abas dos testes do ponto local, atendidas como o programa atende as que abre: de 1 até
// `kAbasDeTeste` - 1. O 0 e os números daí em diante são de abas que ninguém abriu.
inline constexpr std::uint32_t kAbasDeTeste = 10000;
inline void atender_abas_de_teste() {
    static const bool uma_vez = [] {
        for (std::uint32_t aba = 1; aba < kAbasDeTeste; ++aba) ponto_local::atender_aba(aba);
        return true;
    }();
    (void)uma_vez;
}

// Põe um ponto local de pé com o token e os prazos dados (e as abas dos testes atendidas).
inline ServidorDeTeste iniciar_servidor(std::string token, ponto_local::PrazosDoReceptor prazos = {},
                                        ponto_local::IniciadorDeThread iniciar = {}) {
    atender_abas_de_teste();
    ServidorDeTeste s;
    s.dono_do_gravador = std::make_unique<Gravador>();
    s.gravador = s.dono_do_gravador.get();
    auto parada = plataforma::Parada::criar();
    if (!parada) std::abort();
    s.parada = std::make_shared<plataforma::Parada>(std::move(*parada));
    auto ouvinte = plataforma::Ouvinte::ouvir_local();
    if (!ouvinte) std::abort();
    s.porta = ouvinte->porta().value();
    auto o = std::make_shared<plataforma::Ouvinte>(std::move(*ouvinte));
    Gravador* g = s.gravador;
    auto t = plataforma::ThreadComDono::iniciar("receptor-hooks", 0, [o, g, token, prazos, iniciar, p = s.parada] {
        ponto_local::escutar_receptor(std::move(*o), *g, token, prazos, iniciar, p->fd());
    });
    if (!t) std::abort();
    s.laco = std::move(*t);
    return s;
}

// Cliente cru.
class Cliente {
public:
    explicit Cliente(std::uint16_t porta) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int um = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
        sockaddr_in end{};
        end.sin_family = AF_INET;
        end.sin_port = htons(porta);
        end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        conectado_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&end), sizeof end) == 0;
    }
    ~Cliente() {
        if (fd_ >= 0) ::close(fd_);
    }
    Cliente(const Cliente&) = delete;
    Cliente& operator=(const Cliente&) = delete;

    bool conectado() const { return conectado_; }

    bool enviar(std::string_view dados) {
        while (!dados.empty()) {
            ssize_t w = ::send(fd_, dados.data(), dados.size(), MSG_NOSIGNAL);
            if (w <= 0) return false;
            dados.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    }

    void fechar_escrita() { ::shutdown(fd_, SHUT_WR); }

    // Algo do servidor (bytes ou o fim) já espera leitura.
    bool tem_resposta() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Lê até o servidor fechar ou até `limite`. `fechou` diz se o fim veio do servidor.
    struct Leitura {
        std::string bytes;
        bool fechou = false;
    };
    Leitura ler_ate_o_fim(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
        Leitura r;
        auto fim = std::chrono::steady_clock::now() + limite;
        char buf[65536];
        for (;;) {
            auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
            if (resta.count() <= 0) return r;
            pollfd p{fd_, POLLIN, 0};
            int k = ::poll(&p, 1, static_cast<int>(resta.count()));
            if (k <= 0) continue;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                r.fechou = true;  // fim ou conexão derrubada: o servidor fechou
                return r;
            }
            r.bytes.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool conectado_ = false;
};

// Um pedido inteiro: cabeça com Authorization (quando `token` tem valor) e Content-Length.
inline std::string pedido(std::string_view metodo, std::string_view caminho, std::optional<std::string> token,
                          std::string_view corpo) {
    std::string s = std::string(metodo) + " " + std::string(caminho) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (token) s += "Authorization: Bearer " + *token + "\r\n";
    s += "Content-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) +
         "\r\nConnection: close\r\n\r\n";
    s += corpo;
    return s;
}

// Um pedido com um corpo de `tamanho` bytes (`comeco`, `bloco` repetido e cortado, `fim`), mandado
// aos pedaços sem que o cliente guarde o corpo, parando assim que o servidor responde (um 503 vem
// antes do corpo). false quando o envio falhou.
inline bool enviar_corpo_grande(Cliente& c, std::string_view caminho, const std::string& token, std::uint64_t tamanho,
                                std::string_view comeco, std::string_view bloco, std::string_view fim) {
    if (!c.enviar("POST " + std::string(caminho) + " HTTP/1.1\r\nAuthorization: Bearer " + token +
                  "\r\nContent-Length: " + std::to_string(tamanho) + "\r\n\r\n" + std::string(comeco)))
        return false;
    std::uint64_t enviado = comeco.size();
    while (enviado + fim.size() < tamanho) {
        if (c.tem_resposta()) return true;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bloco.size(), tamanho - fim.size() - enviado));
        if (!c.enviar(bloco.substr(0, n))) return false;
        enviado += n;
    }
    return c.tem_resposta() || c.enviar(fim);
}

inline std::string resposta(std::string_view status, std::string_view corpo) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + std::string(corpo);
}

// O corpo de uma resposta (depois do CR LF CR LF).
inline std::string corpo_da_resposta(const std::string& bytes) {
    auto p = bytes.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : bytes.substr(p + 4);
}

// As linhas do registro sem a marca de tempo.
inline std::vector<std::string> linhas_do_registro(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::vector<std::string> r;
    std::string linha;
    while (std::getline(f, linha)) {
        auto esp = linha.find(' ');
        r.push_back(esp == std::string::npos ? linha : linha.substr(esp + 1));
    }
    return r;
}

}  // namespace uvo::teste
