// As pastas das contas: listar, adicionar, remover.
#include <algorithm>
#include <map>
#include <mutex>
#include <fmt/format.h>

#include "comum/erro.hpp"
#include "comum/estado_lido.hpp"
#include "comum/json_selecionado.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/tempo.hpp"
#include "comum/texto.hpp"
#include "lib/contas/contas.hpp"

namespace uvo::contas {

namespace fs = std::filesystem;

namespace {

fs::path pasta_das_contas() { return pasta_pessoal() / ".claude-contas"; }

bool eh_nome_de_conta_valido(std::string_view n) {
    if (n.empty() || n.size() > 32 || n.front() == '-') return false;
    return std::all_of(n.begin(), n.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

void registrar(const std::string& linha) { (void)escrever_registro(linha); }

}  // namespace

std::vector<std::string> listar_contas() {
    std::vector<std::string> contas{"principal"};
    std::error_code ec;
    fs::directory_iterator it(pasta_das_contas(), ec);
    if (ec) return contas;
    std::vector<std::string> achadas;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code ec2;
        // Pasta julgada pelo destino: link para pasta conta; link quebrado não.
        if (!fs::is_directory(it->path(), ec2) || ec2) continue;
        std::string nome = it->path().filename().string();
        if (!utf8_valido(nome) || nome.empty() || nome.front() == '.') continue;
        achadas.push_back(std::move(nome));
    }
    std::sort(achadas.begin(), achadas.end());
    contas.insert(contas.end(), achadas.begin(), achadas.end());
    return contas;
}

fs::path pasta_da_conta(std::string_view nome) {
    if (nome == "principal") return pasta_pessoal() / ".claude";
    return pasta_das_contas() / fs::path(std::string(nome));
}

fs::path arquivo_de_estado(std::string_view nome) {
    if (nome == "principal") return pasta_pessoal() / ".claude.json";
    return pasta_da_conta(nome) / ".claude.json";
}

namespace {

// Só o que o programa usa do .claude.json: a identidade do login, o aviso do controle remoto, os
// servidores MCP e, de cada projeto, a confiança e os servidores dele. O resto (o histórico de
// cada projeto cresce sem fim) é conferido e passa sem ocupar memória.
const SelecaoJson& selecao_do_estado() {
    static const SelecaoJson oauth{{{"emailAddress"}, {"organizationName"}, {"planDisplayName"}}};
    static const SelecaoJson projeto{{{"hasTrustDialogAccepted"}, {"mcpServers"}}, false, nullptr, true};
    static const SelecaoJson projetos{{}, true, &projeto};
    static const SelecaoJson raiz{
        {{"mcpServers"}, {"oauthAccount", &oauth}, {"projects", &projetos}, {"remoteDialogSeen"}}};
    return raiz;
}

// O que se sabe de cada .claude.json já lido: a versão dele (a marca) e, quando ele não se lê e
// não deu para guardar a cópia, o motivo (nenhum claude da conta abre enquanto for assim).
struct Lido {
    MarcaDeArquivo marca;
    std::string sem_copia;
};
struct Resguardo {
    std::mutex trava;
    std::map<std::string, Lido> vistos;
    // Uma cópia por vez: duas leituras ao mesmo tempo (a sonda, a confiança, os detalhes) da mesma
    // versão fariam duas cópias pelo mesmo temporário.
    std::mutex copiando;
};
Resguardo& resguardo() {
    static Resguardo r;
    return r;
}

void anotar(const fs::path& arquivo, const std::optional<MarcaDeArquivo>& marca, std::string sem_copia = {}) {
    auto& r = resguardo();
    std::lock_guard lk(r.trava);
    if (marca) r.vistos[arquivo.native()] = Lido{*marca, std::move(sem_copia)};
    else r.vistos.erase(arquivo.native());
}

// O Claude Code reescreve o .claude.json quando abre (um byte ruim vira U+FFFD, chaves novas
// entram): o que não se lê ganha uma cópia ao lado, igual byte a byte, antes que um claude da
// conta comece. Uma versão já guardada (a mesma marca) nem é comparada de novo nesta execução; de
// uma execução para outra, a cópia igual que já está ao lado vale (copiar_de_lado a reconhece pelo
// registro dela ou compara).
void guardar_ilegivel(const fs::path& arquivo, const std::string* bytes, const std::string& motivo,
                      const std::optional<MarcaDeArquivo>& marca) {
    std::lock_guard copiando(resguardo().copiando);
    {
        auto& r = resguardo();
        std::lock_guard lk(r.trava);
        // Uma cópia que falhou é tentada de novo (a pessoa pode ter resolvido o que a impedia).
        if (auto it = r.vistos.find(arquivo.native());
            marca && it != r.vistos.end() && it->second.marca == *marca && it->second.sem_copia.empty())
            return;
    }
    // FIFO, dispositivo, pasta: não há bytes da pessoa a perder nem o que copiar.
    if (!bytes && !(marca && marca->comum)) {
        avisar_estado({caminho_como_texto(arquivo), motivo, ""});
        anotar(arquivo, marca);
        return;
    }
    auto copia = copiar_de_lado(arquivo, bytes, fs::path(arquivo.native() + ".ilegivel"));
    if (!copia) {
        registrar(fmt::format("contas: {} não se lê ({}) e não deu para guardar uma cópia: {}", caminho_como_texto(arquivo),
                              motivo, copia.error()));
        avisar_estado({caminho_como_texto(arquivo), motivo, ""});
        anotar(arquivo, marca, fmt::format("{} não se lê ({}) e não deu para guardar uma cópia ({}): o claude desta conta "
                                           "não abre, para não gravar por cima",
                                           caminho_como_texto(arquivo), motivo, copia.error()));
        return;
    }
    registrar(fmt::format("contas: {} não se lê ({}); cópia em {}", caminho_como_texto(arquivo), motivo,
                          caminho_como_texto(*copia)));
    avisar_estado({caminho_como_texto(arquivo), motivo, caminho_como_texto(*copia)});
    anotar(arquivo, marca);
}

}  // namespace

Json ler_estado_do_claude(std::string_view nome) {
    const fs::path arquivo = arquivo_de_estado(nome);
    // A marca antes da leitura: se o arquivo mudar no meio, a próxima consulta o lê de novo.
    const auto marca = marca_do_arquivo(arquivo);
    auto texto = ler_estado(arquivo, kTetoDoEstadoDoClaude);
    if (!texto) {
        if (!texto.error().nao_existe) guardar_ilegivel(arquivo, nullptr, texto.error().texto, marca);
        else anotar(arquivo, std::nullopt);
        return nullptr;
    }
    auto v = ler_json_selecionado(*texto, selecao_do_estado());
    if (!v) {
        // Vazio é o Claude Code no meio da própria gravação, não um arquivo ruim.
        // O motivo chega à pessoa (no aviso, no registro e na recusa de abrir um claude da conta).
        if (!aparar(*texto).empty()) guardar_ilegivel(arquivo, &*texto, motivo_em_portugues(v.error()), marca);
        else anotar(arquivo, std::nullopt);
        return nullptr;
    }
    anotar(arquivo, marca);
    return std::move(*v);
}

std::expected<void, std::string> resguardar_estado_do_claude(std::string_view nome) {
    const fs::path arquivo = arquivo_de_estado(nome);
    const auto marca = marca_do_arquivo(arquivo);
    if (!marca) return {};
    auto consultar = [&]() -> std::optional<std::expected<void, std::string>> {
        auto& r = resguardo();
        std::lock_guard lk(r.trava);
        auto it = r.vistos.find(arquivo.native());
        if (it == r.vistos.end() || !(it->second.marca == *marca)) return std::nullopt;
        if (it->second.sem_copia.empty()) return std::expected<void, std::string>{};
        return std::unexpected(it->second.sem_copia);
    };
    // Só uma versão já lida e sem cópia pendente dispensa a leitura.
    if (auto r = consultar(); r && *r) return *r;
    (void)ler_estado_do_claude(nome);
    if (auto r = consultar()) return *r;
    return {};
}

fs::path arquivo_de_login(std::string_view nome) { return pasta_da_conta(nome) / ".credentials.json"; }

bool conta_logada(std::string_view nome) {
    std::error_code ec;
    return fs::is_regular_file(arquivo_de_login(nome), ec);
}

std::expected<void, std::string> conferir_conta(const std::optional<std::string>& nome) {
    if (!nome || nome->empty() || *nome == "principal") return {};
    auto lista = listar_contas();
    if (std::find(lista.begin(), lista.end(), *nome) != lista.end()) return {};
    return std::unexpected(fmt::format("a conta {} não existe", *nome));
}

std::expected<std::vector<std::string>, std::string> adicionar_conta(std::string_view entrada) {
    const std::string nome = minusculas(aparar(entrada));
    if (!eh_nome_de_conta_valido(nome)) return std::unexpected("use letras minúsculas, números e hífen (ex.: trabalho, cliente-x)");
    if (nome == "principal") return std::unexpected(fmt::format("já existe uma conta chamada {}", nome));
    const fs::path pasta = pasta_das_contas() / nome;
    std::error_code ec;
    if (fs::exists(pasta, ec)) return std::unexpected(fmt::format("já existe uma conta chamada {}", nome));
    fs::create_directories(pasta_das_contas(), ec);
    if (ec) return std::unexpected(texto_do_erro(ec.value()));
    if (!fs::create_directory(pasta, ec)) {
        // Outro processo criou no meio do caminho: o mesmo que já existir.
        if (!ec) return std::unexpected(fmt::format("já existe uma conta chamada {}", nome));
        return std::unexpected(texto_do_erro(ec.value()));
    }
    // A pasta guarda o login da conta: só o dono entra.
    fs::permissions(pasta, fs::perms::owner_all, fs::perm_options::replace, ec);
    registrar(fmt::format("conta adicionada: {}", nome));
    return listar_contas();
}

std::expected<std::vector<std::string>, std::string> remover_conta(std::string_view nome_sv) {
    const std::string nome(nome_sv);
    auto lista = listar_contas();
    if (nome.empty() || nome == "principal" || nome.front() == '.' ||
        std::find(lista.begin(), lista.end(), nome) == lista.end())
        return std::unexpected("esta conta não pode ser removida");
    const fs::path pasta = pasta_das_contas() / nome;
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) return std::unexpected(fmt::format("a conta {} não existe", nome));
    const fs::path removidas = pasta_das_contas() / ".removidas";
    const fs::path alvo = removidas / fmt::format("{}-{}", nome, agora_ms());
    fs::create_directories(removidas, ec);
    if (ec) return std::unexpected(texto_do_erro(ec.value()));
    fs::rename(pasta, alvo, ec);
    if (ec) return std::unexpected(fmt::format("não deu para mover a pasta (sessão aberta nela?): {}", texto_do_erro(ec.value())));
    registrar(fmt::format("conta removida: {} → {}", nome, caminho_como_texto(alvo)));
    return listar_contas();
}

bool variavel_filtrada(std::string_view nome, bool tambem_otel) {
    std::string m(nome);
    for (char& c : m)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string_view v(m);
    if (v.starts_with("CLAUDE") || v.starts_with("ANTHROPIC_")) return true;
    return tambem_otel && v == "OTEL_RESOURCE_ATTRIBUTES";
}

std::optional<fs::path> config_dir_da_conta(const std::optional<std::string>& nome) {
    if (!nome || nome->empty() || *nome == "principal") return std::nullopt;
    return pasta_da_conta(*nome);
}

}  // namespace uvo::contas
