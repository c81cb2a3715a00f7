/*
 * Does the accounting that admits, delays or refuses the work of each tab. Tab lifetimes, active
 * turns, held requests and body bytes sit behind mutexes because several threads touch them; the
 * queue places have no lock and must stay on one thread. A successful take must be paired with one
 * release, which also drops map entries that reach zero. The two functions that share out the body
 * budget keep no state: they decide from the list of bodies they are given.
 */
#include "lib/ponto_local/cotas.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "lib/ponto_local/ponto_local.hpp"

namespace uvo::ponto_local {

// ---- As abas atendidas ----

void AbasAtendidas::abrir(std::uint32_t aba) {
    std::lock_guard g(trava_);
    // Also clears an earlier end time, so a number opened again is no longer under the grace
    // limit.
    abas_[aba] = std::nullopt;
}

void AbasAtendidas::encerrar(std::uint32_t aba, Instante agora) {
    std::lock_guard g(trava_);
    // A tabela só guarda as que acabaram há pouco: cada aba que acaba leva as vencidas.
    std::erase_if(abas_, [&](const auto& par) { return par.second && agora - *par.second >= kGracaDaAbaEncerrada; });
    // Closing twice keeps the first end time, so the grace is not extended, and an unknown number
    // gets no entry.
    if (auto it = abas_.find(aba); it != abas_.end() && !it->second) it->second = agora;
}

bool AbasAtendidas::atende(std::uint32_t aba, Instante agora) const {
    std::lock_guard g(trava_);
    auto it = abas_.find(aba);
    // The strict comparison mirrors the >= in encerrar: at exactly 30 s the tab is refused, even
    // if its entry is still there because no later closing has swept it out.
    return it != abas_.end() && (!it->second || agora - *it->second < kGracaDaAbaEncerrada);
}

AbasAtendidas& abas_atendidas() {
    static AbasAtendidas a;
    return a;
}

void atender_aba(std::uint32_t aba) { abas_atendidas().abrir(aba); }

void deixar_de_atender_aba(std::uint32_t aba) { abas_atendidas().encerrar(aba, std::chrono::steady_clock::now()); }

// ---- Vezes de ativo e pedidos segurados ----

bool PartesDasAbas::vezes_esgotadas() const {
    std::lock_guard g(trava_);
    // Only a hint once the lock is released; pegar_vez checks the ceiling again under its own
    // lock.
    return ativos_ >= kTetoDeAtivos;
}

bool PartesDasAbas::pegar_vez(std::uint32_t aba) {
    std::lock_guard g(trava_);
    // Checked before the map is touched, since operator[] would leave an empty entry behind on
    // refusal.
    if (ativos_ >= kTetoDeAtivos) return false;
    auto& p = abas_[aba];
    if (p.ativos >= kAtivosPorAba) return false;  // quem já tem a parte cheia está no mapa
    ++p.ativos;
    ++ativos_;
    return true;
}

// ativos_ is only bound to a reference here; it is read and changed inside soltar, after the lock
// is taken.
void PartesDasAbas::soltar_vez(std::uint32_t aba) { soltar(aba, &Parte::ativos, ativos_); }

std::optional<std::string> PartesDasAbas::segurar(std::uint32_t aba) {
    std::lock_guard g(trava_);
    auto& p = abas_[aba];
    std::optional<std::string> recusa;
    // The tab's own limit of 32 is tested first, so its message wins when both are reached. The
    // total is 512 - 32 = 480, which takes 15 full tabs.
    if (p.segurados >= kSeguradosPorAba) recusa = fmt::format("a aba já segura {} pedidos", p.segurados);
    else if (segurados_ >= kTetoDeSegurados) recusa = fmt::format("o ponto local já segura {} pedidos", segurados_);
    if (recusa) {
        esquecer_se_vazia(abas_.find(aba));  // a recusa não deixa entrada no mapa
        return recusa;
    }
    ++p.segurados;
    ++segurados_;
    return std::nullopt;
}

void PartesDasAbas::soltar_segurado(std::uint32_t aba) { soltar(aba, &Parte::segurados, segurados_); }

// Shared by both releases: the member pointer picks the tab's counter and the reference picks the
// matching total. Call it once per successful take, because the counters are unsigned and would
// wrap below zero.
void PartesDasAbas::soltar(std::uint32_t aba, std::size_t Parte::*da_aba, std::size_t& no_todo) {
    std::lock_guard g(trava_);
    --no_todo;
    if (auto it = abas_.find(aba); it != abas_.end()) {
        --(it->second.*da_aba);
        esquecer_se_vazia(it);
    }
}

// The caller must hold trava_ and must not use the iterator afterwards, as it may have been
// erased.
void PartesDasAbas::esquecer_se_vazia(Mapa::iterator it) {
    if (it->second.ativos == 0 && it->second.segurados == 0) abas_.erase(it);
}

std::optional<std::string> LugaresNaFila::entrar(std::uint32_t aba) {
    if (total_ >= kTetoDaFila) return std::string("fila de pedidos cheia");
    auto it = abas_.find(aba);
    // Read through find, so a refusal creates no entry.
    const std::size_t da_aba = it == abas_.end() ? 0 : it->second;
    if (da_aba >= kFilaPorAba) return fmt::format("a aba já tem {} pedidos na fila", da_aba);
    ++abas_[aba];
    ++total_;
    return std::nullopt;
}

void LugaresNaFila::sair(std::uint32_t aba) {
    // A tab with no place changes nothing, which keeps total_ equal to the sum of the map.
    if (auto it = abas_.find(aba); it != abas_.end()) {
        --total_;
        if (--it->second == 0) abas_.erase(it);
    }
}

void LugaresNaFila::esvaziar() {
    abas_.clear();
    total_ = 0;
}

// ---- Os bytes dos corpos em curso ----

namespace {

// O que cada aba tem de corpos grandes em curso.
struct DaAba {
    std::uint32_t aba = 0;
    std::uint64_t reservado = 0;
    std::uint64_t prometido = 0;  // o que falta chegar dos provados
    std::uint64_t declarado = 0;
};

// Adds up the bodies by tab, with tabs in order of first appearance.
std::vector<DaAba> por_aba(std::span<const CorpoEmCurso> corpos) {
    std::vector<DaAba> r;
    for (const auto& c : corpos) {
        auto it = std::find_if(r.begin(), r.end(), [&](const DaAba& d) { return d.aba == c.aba; });
        if (it == r.end()) it = r.insert(r.end(), DaAba{c.aba});
        it->reservado += c.reservado;
        // The min keeps the unsigned subtraction from wrapping when the reservation exceeds the
        // declared size. A proven 64 MiB body with 20 reserved promises 44.
        if (c.provado) it->prometido += c.tamanho - std::min(c.tamanho, c.reservado);
        it->declarado += c.tamanho;
    }
    return r;
}

}  // namespace

// Say tab 1 has four proven 64 MiB bodies with 20 MiB reserved each, out of 256: 176 are free and
// 176 still promised. For a new body of tab 2 the share is 128, so tab 1 counts only 128 - 80 = 48
// and 128 remain. For another body of tab 1 the whole promise counts and nothing remains.
std::uint64_t livre_para_um_novo(std::span<const CorpoEmCurso> corpos, std::uint32_t aba, std::uint64_t livre,
                                 std::uint64_t total) {
    const auto abas = por_aba(corpos);
    const bool nova = std::none_of(abas.begin(), abas.end(), [&](const DaAba& d) { return d.aba == aba; });
    // The divisor is never zero: with no bodies in progress, the asking tab is new and counts as
    // one.
    const std::uint64_t parte = total / (abas.size() + (nova ? 1 : 0));
    std::uint64_t prometido = 0;
    for (const auto& d : abas) {
        if (d.aba == aba) prometido += d.prometido;
        else prometido += std::min(d.prometido, parte - std::min(parte, d.reservado));
    }
    return livre - std::min(livre, prometido);
}

std::optional<std::size_t> quem_cede(std::span<const CorpoEmCurso> corpos, std::uint64_t total) {
    // O comum: nenhum parado, e nada a contar.
    if (std::none_of(corpos.begin(), corpos.end(), [](const CorpoEmCurso& c) { return c.parado; })) return std::nullopt;
    const auto abas = por_aba(corpos);
    // At least one body is stopped here, so abas is not empty.
    const std::uint64_t parte = total / abas.size();
    auto passa_da_parte = [&](std::uint32_t aba) {
        auto it = std::find_if(abas.begin(), abas.end(), [&](const DaAba& d) { return d.aba == aba; });
        // Compares declared sizes, not what has arrived, so a tab can exceed its share while its
        // bodies are still small.
        return it != abas.end() && it->declarado > parte;
    };
    std::size_t parado = 0;
    while (parado < corpos.size() &&
           !(corpos[parado].parado && (parado == 0 || !passa_da_parte(corpos[parado].aba))))
        ++parado;
    if (parado == corpos.size()) return std::nullopt;
    // With five 64 MiB bodies of one tab at 50 MiB each and the first stopped, the others hold
    // 200; 200 + 64 exceeds 256, and the loop below picks index 4, the newest.
    std::uint64_t dos_outros = 0;
    for (std::size_t i = 0; i < corpos.size(); ++i)
        if (i != parado) dos_outros += corpos[i].reservado;
    // Com o que não é corpo chegando solto ele caberia: só espera.
    if (dos_outros + corpos[parado].tamanho <= total) return std::nullopt;
    const bool dentro = !passa_da_parte(corpos[parado].aba);
    for (std::size_t i = corpos.size(); i-- > 0;) {
        if (i == parado || (!dentro && i < parado)) continue;
        if (dentro && corpos[i].aba == corpos[parado].aba) continue;
        if (passa_da_parte(corpos[i].aba)) return i;
    }
    return std::nullopt;
}

bool OrcamentoDeCorpos::reservar(std::uint64_t n) {
    std::lock_guard g(trava_);
    // Subtracting instead of adding n avoids overflow for a huge n, and em_uso_ never exceeds
    // total_, so the difference cannot wrap.
    if (n > total_ - em_uso_) return false;
    em_uso_ += n;
    return true;
}

void OrcamentoDeCorpos::devolver(std::uint64_t n) {
    std::lock_guard g(trava_);
    em_uso_ -= std::min(n, em_uso_);
}

std::uint64_t OrcamentoDeCorpos::em_uso() const {
    std::lock_guard g(trava_);
    return em_uso_;
}

std::uint64_t OrcamentoDeCorpos::livre() const {
    std::lock_guard g(trava_);
    // Other threads may reserve right after this returns, so only reservar settles whether the
    // bytes fit.
    return total_ - em_uso_;
}

}  // namespace uvo::ponto_local
