/*
 * Stands in for the two outputs of the tabs and keeps what they receive so a test can wait for it.
 * Code under test calls `emitir` or `enviar`, which store the data under the lock and wake the
 * waiters; the test blocks in the `esperar` methods until a condition holds or the deadline
 * passes. Conditions run over what is still stored, so data that came before the wait also counts.
 */
#pragma once
// Coletores para os testes das abas: um emissor que guarda os eventos e um canal de bytes que
// desmonta os quadros da saída por aba (só cabeçalho).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comum/eventos.hpp"
#include "comum/json.hpp"

namespace uvo::teste {

class ColetorDeEventos : public Emissor {
public:
    std::expected<void, std::string> emitir(std::string_view nome, std::string_view json) override {
        {
            std::lock_guard lk(trava_);
            eventos_.emplace_back(std::string(nome), std::string(json));
        }
        // Notified with the lock released, so a woken thread need not wait for this one to let go.
        cv_.notify_all();
        return {};
    }

    // O primeiro evento `nome` cujo JSON satisfaz `pred`, esperando até `prazo`.
    std::optional<Json> esperar(const std::string& nome, const std::function<bool(const Json&)>& pred,
                                std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
        std::unique_lock lk(trava_);
        std::optional<Json> achado;
        cv_.wait_for(lk, prazo, [&] {
            // Each wake-up scans from the first event, with the lock held: `pred` must not call
            // this collector back, or it would block on itself.
            for (const auto& [n, j] : eventos_) {
                if (n != nome) continue;
                auto v = ler_json(j);
                if (v && pred(*v)) {
                    achado = *v;
                    return true;
                }
            }
            return false;
        });
        return achado;
    }

    std::optional<Json> esperar_fim(std::uint32_t id, std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
        // An event without `id` reads as 0.
        return esperar("aba-fim", [id](const Json& j) { return j.value("id", 0u) == id; }, prazo);
    }

    std::vector<std::pair<std::string, std::string>> todos() const {
        std::lock_guard lk(trava_);
        return eventos_;
    }

private:
    mutable std::mutex trava_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::string>> eventos_;
};

// Desmonta cada quadro [u32 aba][u32 tamanho][bytes]… e junta os bytes de cada aba.
class CanalColetor : public CanalDeBytes {
public:
    std::expected<void, std::string> enviar(std::string bytes) override {
        {
            std::lock_guard lk(trava_);
            ++quadros_;
            std::size_t i = 0;
            // Each call must bring whole frames, as nothing is carried to the next one. With 13
            // bytes, id 1 and size 5, `i` goes to 8, the 5 bytes left are enough, and it ends at
            // 13.
            while (bytes.size() - i >= 8) {
                std::uint32_t id = 0, n = 0;
                std::memcpy(&id, bytes.data() + i, 4);
                std::memcpy(&n, bytes.data() + i + 4, 4);
                i += 8;
                if (bytes.size() - i < n) {
                    // Marked here because a header with no bytes after it leaves `i` equal to the
                    // size, which the check below would accept.
                    quadro_ruim_ = true;
                    break;
                }
                por_aba_[id].append(bytes, i, n);
                total_[id] += n;
                i += n;
            }
            if (i != bytes.size()) quadro_ruim_ = true;
        }
        cv_.notify_all();
        return {};
    }

    // Espera até a saída da aba satisfazer `pred`.
    bool esperar(std::uint32_t id, const std::function<bool(const std::string&)>& pred,
                 std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
        std::unique_lock lk(trava_);
        // `pred` sees all the output gathered, so text split between two frames is found too.
        return cv_.wait_for(lk, prazo, [&] { return pred(por_aba_[id]); });
    }
    bool esperar_texto(std::uint32_t id, const std::string& texto,
                       std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
        return esperar(id, [&](const std::string& s) { return s.find(texto) != std::string::npos; }, prazo);
    }
    bool esperar_total(std::uint32_t id, std::uint64_t total, std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
        std::unique_lock lk(trava_);
        // Counts bytes since the start, even those `limpar` dropped.
        return cv_.wait_for(lk, prazo, [&] { return total_[id] >= total; });
    }

    std::string saida(std::uint32_t id) {
        std::lock_guard lk(trava_);
        // An unknown tab gets an empty entry, which is why this is not const.
        return por_aba_[id];
    }
    std::uint64_t total(std::uint32_t id) {
        std::lock_guard lk(trava_);
        return total_[id];
    }
    // Joga fora o que já chegou da aba (o total continua contando).
    void limpar(std::uint32_t id) {
        std::lock_guard lk(trava_);
        por_aba_[id].clear();
    }
    bool quadro_ruim() const {
        std::lock_guard lk(trava_);
        return quadro_ruim_;
    }

private:
    mutable std::mutex trava_;
    std::condition_variable cv_;
    std::map<std::uint32_t, std::string> por_aba_;
    std::map<std::uint32_t, std::uint64_t> total_;
    std::size_t quadros_ = 0;
    bool quadro_ruim_ = false;
};

}  // namespace uvo::teste
