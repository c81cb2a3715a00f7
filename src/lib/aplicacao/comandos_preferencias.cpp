#include "lib/aplicacao/comandos_preferencias.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/escrita_json.hpp"
#include "comum/estado_lido.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/aplicacao/argumentos.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "plataforma/trava_de_arquivo.hpp"

namespace uvo::aplicacao {

namespace fs = std::filesystem;

namespace {

// Uma gravação, um pôr de lado ou a limpeza do temporário de cada vez. Nunca fica presa durante a
// leitura do arquivo: ler pode demorar, e gravar tem de responder.
struct Estado {
    std::mutex trava;
    bool temporario_visto = false;
};
Estado& estado() {
    static Estado e;
    return e;
}

// Um objeto só de textos (com `apagar`, null também: a chave sai); senão o porquê.
std::optional<std::string> conferir_valores(const Json& v, bool apagar = false) {
    if (!v.is_object()) return "não é um objeto JSON";
    for (const auto& [chave, valor] : v.items())
        if (!valor.is_string() && !(apagar && valor.is_null())) return "o valor de " + chave + " não é um texto";
    return std::nullopt;
}

// Quando o caminho da trava não serve, qual e por quê (o último dito no registro: dito uma vez só).
std::mutex trava_do_porque;
std::string porque_dito;

// A trava do arquivo entre as janelas do programa (cada uma grava as suas mudanças): ler, mudar e
// gravar sem perder o que a outra gravou no meio. Também na mesma janela (a trava é por abertura).
// Quando o arquivo da trava não serve (uma pasta, um link, sem permissão), a trava é a da pasta das
// preferências: a gravação nunca fica impedida por ele, e o registro diz o porquê.
std::expected<std::optional<plataforma::TravaDeArquivo>, std::string> trancar_preferencias(const fs::path& caminho,
                                                                                          std::chrono::milliseconds espera) {
    if (auto r = criar_pastas(caminho.parent_path()); !r) return std::unexpected(r.error());
    const fs::path arquivo = trava_das_preferencias(caminho);
    std::string porque;
    struct stat st {};
    if (::lstat(arquivo.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        porque = S_ISDIR(st.st_mode) ? "é uma pasta" : S_ISLNK(st.st_mode) ? "é um link" : "não é um arquivo comum";
    } else {
        auto r = plataforma::trancar_arquivo(arquivo, espera);
        if (r) return r;
        porque = r.error();
    }
    const fs::path pasta = caminho.parent_path();
    {
        std::lock_guard g(trava_do_porque);
        const std::string dito = caminho_como_texto(arquivo) + '\n' + porque;
        if (std::exchange(porque_dito, dito) != dito)
            (void)escrever_registro(fmt::format("preferências: a trava {} não serve ({}); as janelas se excluem pela pasta {}",
                                                caminho_como_texto(arquivo), porque, caminho_como_texto(pasta)));
    }
    return plataforma::trancar_arquivo(pasta, espera);
}

// A trava segura além da espera: quem a segura, quando o sistema diz (pode não ser o programa).
std::string trava_presa(const fs::path& caminho) {
    fs::path arquivo = trava_das_preferencias(caminho);
    struct stat st {};
    if (::lstat(arquivo.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) arquivo = caminho.parent_path();
    std::string quem = "por outro processo";
    if (auto q = plataforma::quem_trava(arquivo)) {
        quem = q->nome.empty() ? fmt::format("pelo processo {}", q->pid) : fmt::format("pelo processo {} ({})", q->pid, q->nome);
    }
    return fmt::format("a trava das preferências ({}) está presa {}; a mudança fica guardada e é gravada quando ela soltar",
                       caminho_como_texto(arquivo), quem);
}

// A entrada do caminho (sem seguir link): uma gravação no meio troca a entrada por outra.
struct Entrada {
    bool existe = false;
    dev_t dispositivo = 0;
    ino_t inode = 0;
    bool operator==(const Entrada&) const = default;
};
Entrada entrada_de(const fs::path& caminho) {
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

}  // namespace

fs::path caminho_das_preferencias() { return pasta_de_dados() / "preferencias.json"; }

fs::path temporario_das_preferencias(const fs::path& caminho) { return fs::path(caminho.native() + ".tmp"); }

fs::path copia_das_preferencias(const fs::path& caminho) { return fs::path(caminho.native() + ".ilegivel"); }

fs::path trava_das_preferencias(const fs::path& caminho) { return fs::path(caminho.native() + ".trava"); }

PreferenciasLidas ler_preferencias(const fs::path& caminho, bool pode_mover) {
    // Sem a trava: uma FIFO, um disco lento ou um arquivo grande não seguram quem grava.
    for (int tentativa = 0;; ++tentativa) {
        PreferenciasLidas r;
        const Entrada lida = entrada_de(caminho);
        auto texto = ler_estado(caminho, kTetoDasPreferencias);
        if (!texto && texto.error().nao_existe) return r;
        std::string porque;
        if (!texto) {
            porque = texto.error().texto;
        } else if (aparar(*texto).empty()) {
            return r;  // vazio não guarda nada da pessoa: a próxima gravação pode passar por cima
        } else if (!utf8_valido(*texto)) {
            porque = "o texto não é UTF-8";
        } else if (auto v = ler_json(*texto); !v) {
            porque = v.error();
        } else if (auto ruim = conferir_valores(*v)) {
            porque = *ruim;
        } else {
            r.valores = std::move(*v);
            r.existia = true;
            return r;
        }
        std::lock_guard g(estado().trava);
        // Uma gravação trocou o arquivo depois da leitura: o ilegível já não está lá; lê o novo.
        if (entrada_de(caminho) != lida && tentativa < 3) continue;
        const std::string arquivo = caminho_como_texto(caminho);
        if (pode_mover) {
            // Renomear não lê nem muda um byte: a cópia é o arquivo da pessoa como estava.
            if (auto lado = por_de_lado(caminho, copia_das_preferencias(caminho))) {
                (void)escrever_registro(fmt::format("preferências: {} não se lê ({}); guardado em {}", arquivo, porque,
                                                    caminho_como_texto(*lado)));
                avisar_estado({arquivo, porque, caminho_como_texto(*lado)});
                return r;
            } else {
                (void)escrever_registro(fmt::format("preferências: {} não se lê ({}) e não deu para guardá-lo ao lado: {}",
                                                    arquivo, porque, lado.error()));
            }
        }
        proteger_estado(caminho, porque);
        avisar_estado({arquivo, porque, ""});
        r.existia = true;
        r.bloqueado = porque;
        return r;
    }
}

std::expected<void, std::string> gravar_preferencias(const fs::path& caminho, const Json& valores) {
    if (auto ruim = conferir_valores(valores)) return std::unexpected("as preferências recusadas: " + *ruim);
    if (auto r = criar_pastas(caminho.parent_path()); !r) return r;
    const std::string texto = escrever_bonito(valores) + "\n";
    std::lock_guard g(estado().trava);
    // O que está no caminho e não se leu (ou virou FIFO, pasta…) sai antes da troca, nunca é coberto.
    if (auto r = preparar_gravacao(caminho, copia_das_preferencias(caminho)); !r) return r;
    return gravar_atomico(caminho, texto, temporario_das_preferencias(caminho));
}

std::expected<PreferenciasGravadas, std::string> mesclar_preferencias(const fs::path& caminho, const Json& valores,
                                                                     const Json& mudancas, const Json& antes,
                                                                     std::chrono::milliseconds espera) {
    if (auto ruim = conferir_valores(valores)) return std::unexpected("as preferências recusadas: " + *ruim);
    if (auto ruim = conferir_valores(mudancas, true)) return std::unexpected("as preferências recusadas: " + *ruim);
    if (auto ruim = conferir_valores(antes, true)) return std::unexpected("as preferências recusadas: " + *ruim);
    auto trava = trancar_preferencias(caminho, espera);
    if (!trava) return std::unexpected(trava.error());
    if (!*trava) return std::unexpected(trava_presa(caminho));
    // O que está gravado agora (de outra janela, até) é a base; sem arquivo legível (o ilegível vai
    // para o lado), o que a página tem.
    auto lidas = ler_preferencias(caminho, true);
    if (lidas.bloqueado)
        return std::unexpected(caminho_como_texto(caminho) + " não se lê (" + *lidas.bloqueado + ") e não saiu do lugar: nada foi gravado");
    PreferenciasGravadas r;
    r.valores = lidas.existia ? std::move(lidas.valores) : valores;
    // Uma chave que outra janela mudou depois que a página a leu: a mudança, feita sobre o valor
    // velho, não vale; a página a refaz sobre o de agora, que vai na resposta.
    if (lidas.existia) {
        for (const auto& [chave, visto] : antes.items()) {
            auto it = r.valores.find(chave);
            const bool igual = it == r.valores.end() ? visto.is_null() : *it == visto;
            if (!igual) return r;
        }
    }
    bool mudou = !lidas.existia;
    for (const auto& [chave, valor] : mudancas.items()) {
        auto it = r.valores.find(chave);
        if (valor.is_null()) {
            if (it == r.valores.end()) continue;
            r.valores.erase(it);
        } else {
            if (it != r.valores.end() && *it == valor) continue;
            r.valores[chave] = valor;
        }
        mudou = true;
    }
    if (mudou) {
        if (auto g = gravar_preferencias(caminho, r.valores); !g) return std::unexpected(g.error());
    }
    r.gravado = true;
    return r;
}

void apagar_temporario_das_preferencias(const fs::path& caminho) {
    const fs::path tmp = temporario_das_preferencias(caminho);
    // Outra janela pode estar no meio de uma gravação (o temporário é dela): só com a trava.
    auto trava = trancar_preferencias(caminho, std::chrono::seconds(2));
    if (!trava || !*trava) return;
    std::lock_guard g(estado().trava);
    struct stat st {};
    // Só o arquivo (ou link) que a gravação cria; outra coisa com esse nome não é nossa.
    if (::lstat(tmp.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return;
    if (::unlink(tmp.c_str()) == 0)
        (void)escrever_registro("preferências: apagado " + caminho_como_texto(tmp) + ", que sobrou de uma gravação interrompida");
    else
        (void)escrever_registro("preferências: " + caminho_como_texto(tmp) + " sobrou e não saiu: " + ultimo_erro());
}

Resultado cmd_preferencias(Aplicacao&, const plataforma::Chamada&) {
    const fs::path caminho = caminho_das_preferencias();
    const bool principal = janela_principal();
    if (principal) {
        bool primeira;
        {
            std::lock_guard g(estado().trava);
            primeira = !std::exchange(estado().temporario_visto, true);
        }
        if (primeira) apagar_temporario_das_preferencias(caminho);
    }
    // Ao ler, só a janela principal põe de lado o arquivo que não se lê; gravar, as duas gravam.
    auto lidas = ler_preferencias(caminho, principal);
    if (lidas.bloqueado)
        return std::unexpected(caminho_como_texto(caminho) + " não se lê (" + *lidas.bloqueado +
                               ") e ficou como está: seguem as preferências do navegador");
    JsonOrdenado r = JsonOrdenado::object();
    r["valores"] = JsonOrdenado::parse(escrever_compacto(lidas.valores));
    r["existia"] = lidas.existia;
    return valor(r);
}

Resultado cmd_guardar_preferencias(Aplicacao&, const plataforma::Chamada& c) {
    Argumentos a(c);
    auto valores = a.json("valores");
    if (!valores) return std::unexpected(valores.error());
    if (auto ruim = conferir_valores(*valores)) return std::unexpected(a.invalido("valores", *ruim));
    auto mudancas = a.json_opcional("mudancas");
    if (!mudancas) return std::unexpected(mudancas.error());
    if (*mudancas) {
        if (auto ruim = conferir_valores(**mudancas, true)) return std::unexpected(a.invalido("mudancas", *ruim));
    }
    auto antes = a.json_opcional("antes");
    if (!antes) return std::unexpected(antes.error());
    if (*antes) {
        if (auto ruim = conferir_valores(**antes, true)) return std::unexpected(a.invalido("antes", *ruim));
    }
    // Qualquer janela grava: as chaves mudadas entram no que está no arquivo (sem `mudancas`, todas).
    const Json todas = *mudancas ? **mudancas : *valores;
    auto r = mesclar_preferencias(caminho_das_preferencias(), *valores, todas, *antes ? **antes : Json::object());
    if (!r) return std::unexpected(r.error());
    JsonOrdenado resposta = JsonOrdenado::object();
    resposta["gravado"] = r->gravado;
    resposta["valores"] = JsonOrdenado::parse(escrever_compacto(r->valores));
    return valor(resposta);
}

}  // namespace uvo::aplicacao
