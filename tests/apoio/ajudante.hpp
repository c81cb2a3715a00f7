#pragma once
// Um programa de apoio de um teste (falsos da mesa, da área de transferência, do arrasto): a saída
// dele é lida linha a linha, com prazo, para o teste esperar o "pronto" antes de agir; morto ao sair
// de cena (só cabeçalho).
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/processo.hpp"

namespace uvo::teste {

class Ajudante {
public:
    // `com_entrada`: a entrada dele é um cano que fica aberto até o fim (para quem acaba quando ela fecha).
    Ajudante(const std::filesystem::path& programa, std::vector<std::string> args, bool com_entrada = false) {
        plataforma::Comando cmd;
        cmd.programa = programa;
        cmd.argumentos = std::move(args);
        if (com_entrada) cmd.entrada = plataforma::Fluxo::cano;
        cmd.saida = plataforma::Fluxo::cano;
        // O erro dele vai para o do teste: quando ele cai antes do "pronto", o motivo fica no log.
        cmd.erro = plataforma::Fluxo::herdar;
        auto p = plataforma::Processo::iniciar(cmd);
        if (!p) {
            erro_ = p.error();
            return;
        }
        if (com_entrada) entrada_ = p->tomar_entrada();
        saida_ = p->tomar_saida();
        proc_.emplace(std::move(*p));
    }
    ~Ajudante() {
        entrada_.fechar();
        if (proc_) {
            (void)proc_->matar();
            (void)proc_->esperar();
        }
    }
    const std::string& erro() const { return erro_; }

    // A próxima linha, ou nullopt quando o prazo passa ou a saída acaba.
    std::optional<std::string> linha(std::chrono::milliseconds prazo = std::chrono::seconds(30)) {
        auto limite = std::chrono::steady_clock::now() + prazo;
        for (;;) {
            if (auto p = guardado_.find('\n'); p != std::string::npos) {
                std::string l = guardado_.substr(0, p);
                guardado_.erase(0, p + 1);
                return l;
            }
            auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
            if (falta.count() <= 0 || !saida_) return std::nullopt;
            pollfd pfd{saida_.fd(), POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(falta.count())) <= 0) continue;
            char buf[4096];
            auto n = plataforma::ler_alguns(saida_.fd(), buf, sizeof buf);
            if (!n || *n == 0) return std::nullopt;
            guardado_.append(buf, *n);
        }
    }
    // Lê até achar a linha exata. O prazo é largo: um programa GTK numa máquina cheia leva segundos
    // para se ligar à tela.
    bool esperar(const std::string& esperada, std::chrono::milliseconds prazo = std::chrono::seconds(30)) {
        auto limite = std::chrono::steady_clock::now() + prazo;
        while (std::chrono::steady_clock::now() < limite) {
            auto l = linha(std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()));
            if (!l) return false;
            ultimas_.push_back(*l);
            if (*l == esperada) return true;
        }
        return false;
    }
    // As linhas lidas e, se ele já acabou, como acabou.
    std::string historico() {
        std::string t = erro_.empty() ? "" : "não iniciou: " + erro_ + "\n";
        for (const auto& l : ultimas_) t += l + "\n";
        if (proc_) {
            if (auto fim = proc_->tentar_esperar(); fim && *fim) {
                t += (*fim)->codigo ? "saiu com " + std::to_string(*(*fim)->codigo)
                                    : "morto pelo sinal " + std::to_string((*fim)->sinal.value_or(0));
                t += "\n";
            }
        }
        return t;
    }

private:
    std::optional<plataforma::Processo> proc_;
    plataforma::Descritor entrada_;
    plataforma::Descritor saida_;
    std::string guardado_;
    std::string erro_;
    std::vector<std::string> ultimas_;
};

}  // namespace uvo::teste
