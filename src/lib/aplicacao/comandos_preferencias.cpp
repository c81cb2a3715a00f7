#include "lib/aplicacao/comandos_preferencias.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/escrita_json.hpp"
#include "comum/estado_lido.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/aplicacao/argumentos.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "plataforma/processos_no_sistema.hpp"
#include "plataforma/trava_de_arquivo.hpp"

namespace uvo::aplicacao {

namespace fs = std::filesystem;

namespace {

// Uma gravação, um pôr de lado ou a limpeza do temporário de cada vez. Nunca fica presa durante a
// leitura do arquivo: ler pode demorar, e gravar tem de responder.
struct Estado {
    std::mutex trava;
    bool temporario_visto = false;
    // O arquivo como a última gravação deste processo o deixou: o vigia não avisa a página dele.
    std::optional<MarcaDeArquivo> nossa;
    // O arquivo das pendências deste processo: gravado, apagado e adotado um de cada vez.
    std::mutex pendencias;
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

// ---- pendências: as mudanças que uma janela não gravou ----

// Teto do arquivo das pendências: cada chave leva dois valores (a base e o novo).
constexpr std::uint64_t kTetoDasPendencias = 2 * kTetoDasPreferencias + (1ull << 20);

struct Dono {
    int pid = 0;
    unsigned long long inicio = 0;
    bool operator==(const Dono&) const = default;
};

const Dono& este_processo() {
    static const Dono d = [] {
        Dono r{static_cast<int>(::getpid()), 0};
        if (auto p = plataforma::ler_processo(r.pid)) r.inicio = p->inicio;
        return r;
    }();
    return d;
}

// O mesmo processo (o pid com o mesmo instante de início) ainda roda.
bool vivo(const Dono& d) {
    auto p = plataforma::ler_processo(d.pid);
    return p && p->vivo() && p->inicio == d.inicio;
}

std::string prefixo_das_pendencias(const fs::path& caminho) { return caminho.filename().string() + ".pendente-"; }

// "<pid>-<inicio>" depois do prefixo; nullopt para outro nome (o temporário, a cópia de lado).
std::optional<Dono> dono_de(std::string_view resto) {
    Dono d;
    const char* fim = resto.data() + resto.size();
    auto [p, e] = std::from_chars(resto.data(), fim, d.pid);
    if (e != std::errc() || p == resto.data() || p == fim || *p != '-' || d.pid <= 0) return std::nullopt;
    auto [q, e2] = std::from_chars(p + 1, fim, d.inicio);
    if (e2 != std::errc() || q == p + 1 || q != fim) return std::nullopt;
    return d;
}

struct Pendencias {
    fs::path arquivo;
    Dono dono;
};

// Os arquivos de pendências cujo dono acabou (e, com `a_propria`, o deste processo). O temporário
// que um dono morto deixou no meio de uma gravação sai.
std::vector<Pendencias> pendencias_sem_dono(const fs::path& caminho, bool a_propria) {
    std::vector<Pendencias> r;
    const std::string prefixo = prefixo_das_pendencias(caminho);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(caminho.parent_path(), ec)) {
        const std::string nome = e.path().filename().string();
        if (!nome.starts_with(prefixo)) continue;
        std::string_view resto = std::string_view(nome).substr(prefixo.size());
        const bool temporario = resto.ends_with(".tmp");
        if (temporario) resto.remove_suffix(4);
        auto dono = dono_de(resto);
        if (!dono) continue;
        const bool proprio = *dono == este_processo();
        if (proprio ? !a_propria : vivo(*dono)) continue;
        if (!temporario)
            r.push_back({e.path(), *dono});
        else if (!proprio)
            (void)::unlink(e.path().c_str());
    }
    return r;
}

// O que um arquivo de pendências guarda: {mudancas: {chave: {base, valor}}}, textos ou null.
std::optional<std::string> texto_ou_nada(const Json& v) {
    return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

std::optional<std::string> conferir_pendencias(const Json& v) {
    if (!v.is_object() || !v.contains("mudancas") || !v["mudancas"].is_object()) return "não tem as mudanças";
    for (const auto& [chave, m] : v["mudancas"].items()) {
        if (!m.is_object()) return "a mudança de " + chave + " não é um objeto";
        for (const char* c : {"base", "valor"})
            if (!m.contains(c) || !(m[c].is_string() || m[c].is_null())) return "a mudança de " + chave + " não tem " + c;
    }
    return std::nullopt;
}

struct Adotadas {
    std::vector<fs::path> arquivos;  // os que entraram (saem depois da gravação)
    std::vector<std::string> linhas;  // o que o registro diz, um por arquivo
    bool mudou = false;
};

// Junta aos valores (o que o arquivo tem agora) as pendências achadas. Um arquivo de pendências
// que não se lê vai para o lado, como estava, e a janela é avisada.
Adotadas adotar(const std::vector<Pendencias>& achadas, Json& valores) {
    Adotadas r;
    for (const auto& p : achadas) {
        auto texto = ler_estado(p.arquivo, kTetoDasPendencias);
        if (!texto && texto.error().nao_existe) continue;
        std::string porque;
        Json lido;
        if (!texto) {
            porque = texto.error().texto;
        } else if (auto v = ler_json(*texto); !v) {
            porque = v.error();
        } else if (auto ruim = conferir_pendencias(*v)) {
            porque = *ruim;
        } else {
            lido = std::move(*v);
        }
        if (!porque.empty()) {
            const std::string arquivo = caminho_como_texto(p.arquivo);
            if (auto lado = por_de_lado(p.arquivo, fs::path(p.arquivo.native() + ".ilegivel"))) {
                (void)escrever_registro(fmt::format("preferências: {} não se lê ({}); guardado em {}", arquivo, porque,
                                                    caminho_como_texto(*lado)));
                avisar_estado({arquivo, porque, caminho_como_texto(*lado)});
            } else {
                (void)escrever_registro(fmt::format("preferências: {} não se lê ({}) e não deu para guardá-lo ao lado: {}",
                                                    arquivo, porque, lado.error()));
            }
            continue;
        }
        std::vector<std::string> chaves;
        for (const auto& [chave, m] : lido["mudancas"].items()) {
            auto it = valores.find(chave);
            const std::optional<std::string> agora = it == valores.end() ? std::nullopt : texto_ou_nada(*it);
            const auto novo = mesclar_pendencia(texto_ou_nada(m["base"]), texto_ou_nada(m["valor"]), agora);
            if (novo == agora) continue;
            if (novo)
                valores[chave] = *novo;
            else
                valores.erase(chave);
            chaves.push_back(chave);
            r.mudou = true;
        }
        r.arquivos.push_back(p.arquivo);
        // As deste processo são as da gravação que as leva: o registro fala só das de outra janela.
        if (p.dono == este_processo()) continue;
        r.linhas.push_back(fmt::format("preferências: as mudanças que a janela {} não gravou entraram no arquivo ({})",
                                       p.dono.pid, chaves.empty() ? std::string("nenhuma muda o que ele já tem")
                                                                  : fmt::format("{}", fmt::join(chaves, ", "))));
    }
    return r;
}

void apagar_adotadas(const Adotadas& a) {
    for (const auto& f : a.arquivos) (void)::unlink(f.c_str());
    for (const auto& l : a.linhas) (void)escrever_registro(l);
}

// As mudanças desta janela que ainda não estão no arquivo, com a base de cada uma.
std::expected<void, std::string> guardar_pendencias(const fs::path& caminho, const Json& mudancas, const Json& bases) {
    Json m = Json::object();
    for (const auto& [chave, valor] : mudancas.items()) {
        auto b = bases.find(chave);
        m[chave] = Json{{"base", b == bases.end() ? Json(nullptr) : *b}, {"valor", valor}};
    }
    std::lock_guard g(estado().pendencias);
    return gravar_atomico(pendencias_deste_processo(caminho), escrever_compacto(Json{{"mudancas", m}}) + "\n");
}

void apagar_pendencias_proprias(const fs::path& caminho) {
    std::lock_guard g(estado().pendencias);
    (void)::unlink(pendencias_deste_processo(caminho).c_str());
}

}  // namespace

fs::path caminho_das_preferencias() { return pasta_de_dados() / "preferencias.json"; }

fs::path temporario_das_preferencias(const fs::path& caminho) { return fs::path(caminho.native() + ".tmp"); }

fs::path copia_das_preferencias(const fs::path& caminho) { return fs::path(caminho.native() + ".ilegivel"); }

fs::path trava_das_preferencias(const fs::path& caminho) { return fs::path(caminho.native() + ".trava"); }

fs::path pendencias_deste_processo(const fs::path& caminho) {
    const Dono& d = este_processo();
    return fs::path(caminho.native() + ".pendente-" + std::to_string(d.pid) + "-" + std::to_string(d.inicio));
}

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
    auto r = gravar_atomico(caminho, texto, temporario_das_preferencias(caminho));
    if (r) estado().nossa = marca_do_arquivo(caminho);
    return r;
}

std::expected<PreferenciasGravadas, std::string> mesclar_preferencias(const fs::path& caminho, const Json& valores,
                                                                     const Json& mudancas, const Json& antes,
                                                                     std::chrono::milliseconds espera, const Json* bases) {
    if (auto ruim = conferir_valores(valores)) return std::unexpected("as preferências recusadas: " + *ruim);
    if (auto ruim = conferir_valores(mudancas, true)) return std::unexpected("as preferências recusadas: " + *ruim);
    if (auto ruim = conferir_valores(antes, true)) return std::unexpected("as preferências recusadas: " + *ruim);
    if (bases) {
        if (auto ruim = conferir_valores(*bases, true)) return std::unexpected("as preferências recusadas: " + *ruim);
    }
    // A mudança que não passou fica no arquivo das pendências: a janela pode acabar antes de a
    // trava soltar, e a próxima a grava.
    bool guardadas = false;
    auto falhou = [&](std::string texto) -> std::expected<PreferenciasGravadas, std::string> {
        if (bases && !guardadas) {
            if (auto g = guardar_pendencias(caminho, mudancas, *bases); !g)
                (void)escrever_registro("preferências: as mudanças não gravadas não ficaram guardadas: " + g.error());
        }
        return std::unexpected(std::move(texto));
    };
    auto trava = trancar_preferencias(caminho, std::chrono::milliseconds(0));
    if (trava && !*trava) {
        // Presa: guardadas antes de esperar, que a janela pode fechar no meio da espera.
        if (bases) guardadas = guardar_pendencias(caminho, mudancas, *bases).has_value();
        trava = trancar_preferencias(caminho, espera);
    }
    if (!trava) return falhou(trava.error());
    if (!*trava) return falhou(trava_presa(caminho));
    // O que está gravado agora (de outra janela, até) é a base; sem arquivo legível (o ilegível vai
    // para o lado), o que a página tem.
    auto lidas = ler_preferencias(caminho, true);
    if (lidas.bloqueado)
        return falhou(caminho_como_texto(caminho) + " não se lê (" + *lidas.bloqueado + ") e não saiu do lugar: nada foi gravado");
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
    // As pendências de janelas que acabaram (e as desta, de uma página anterior) entram antes.
    const Adotadas adotadas = adotar(pendencias_sem_dono(caminho, true), r.valores);
    bool mudou = !lidas.existia || adotadas.mudou;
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
        if (auto g = gravar_preferencias(caminho, r.valores); !g) return falhou(g.error());
    }
    apagar_adotadas(adotadas);
    if (bases) apagar_pendencias_proprias(caminho);
    r.gravado = true;
    return r;
}

bool gravar_pendencias_orfas(const fs::path& caminho, std::chrono::milliseconds espera) {
    if (pendencias_sem_dono(caminho, false).empty()) return false;
    auto trava = trancar_preferencias(caminho, espera);
    if (!trava) {
        (void)escrever_registro("preferências: as mudanças de uma janela que acabou ficam para depois: " + trava.error());
        return true;
    }
    if (!*trava) return true;
    // Sem arquivo, a primeira gravação da página leva as pendências junto do que ela tem.
    auto lidas = ler_preferencias(caminho, true);
    if (!lidas.existia || lidas.bloqueado) return false;
    Json valores = std::move(lidas.valores);
    const Adotadas adotadas = adotar(pendencias_sem_dono(caminho, false), valores);
    if (adotadas.mudou) {
        if (auto g = gravar_preferencias(caminho, valores); !g) {
            (void)escrever_registro("preferências: as mudanças de uma janela que acabou não foram gravadas: " + g.error());
            return true;
        }
    }
    apagar_adotadas(adotadas);
    return false;
}

std::expected<plataforma::VigiaDeArquivo, std::string> vigiar_preferencias(Emissor& emissor, const fs::path& caminho) {
    if (auto r = criar_pastas(caminho.parent_path()); !r) return std::unexpected(r.error());
    return plataforma::VigiaDeArquivo::vigiar(caminho, [&emissor, caminho] {
        {
            std::lock_guard g(estado().trava);
            if (estado().nossa && marca_do_arquivo(caminho) == estado().nossa) return;
        }
        (void)emissor.emitir(kEventoPreferenciasMudaram, "null");
    });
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
    // O que uma janela que acabou não gravou entra no arquivo antes de a página lê-lo.
    const bool adiadas = fs::exists(fs::symlink_status(caminho)) && gravar_pendencias_orfas(caminho);
    // Ao ler, só a janela principal põe de lado o arquivo que não se lê; gravar, as duas gravam.
    auto lidas = ler_preferencias(caminho, principal);
    if (lidas.bloqueado)
        return std::unexpected(caminho_como_texto(caminho) + " não se lê (" + *lidas.bloqueado +
                               ") e ficou como está: seguem as preferências do navegador");
    JsonOrdenado r = JsonOrdenado::object();
    r["valores"] = JsonOrdenado::parse(escrever_compacto(lidas.valores));
    r["existia"] = lidas.existia;
    if (adiadas) r["adiadas"] = true;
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
    auto bases = a.json_opcional("bases");
    if (!bases) return std::unexpected(bases.error());
    if (*bases) {
        if (auto ruim = conferir_valores(**bases, true)) return std::unexpected(a.invalido("bases", *ruim));
    }
    // Qualquer janela grava: as chaves mudadas entram no que está no arquivo (sem `mudancas`, todas).
    const Json todas = *mudancas ? **mudancas : *valores;
    const Json sem_base = Json::object();
    auto r = mesclar_preferencias(caminho_das_preferencias(), *valores, todas, *antes ? **antes : Json::object(),
                                  std::chrono::seconds(2), *bases ? &**bases : &sem_base);
    if (!r) return std::unexpected(r.error());
    JsonOrdenado resposta = JsonOrdenado::object();
    resposta["gravado"] = r->gravado;
    resposta["valores"] = JsonOrdenado::parse(escrever_compacto(r->valores));
    return valor(resposta);
}

}  // namespace uvo::aplicacao
