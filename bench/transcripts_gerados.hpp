/*
 * Builds synthetic JSONL transcripts for timing code, plus a throwaway home directory to hold
 * them. CasaDaMedida redirects the process environment, and its casa() is a path the three file
 * writers can take; they place separate files in one project folder, so they can share a home.
 * modelo_de_transcript returns its text in memory and touches no disk. All four draw filler from
 * texto through a generator seeded at the start of each call, so repeated calls in one build give
 * identical content.
 */
#pragma once
// Transcripts gerados para as medidas, com as linhas que o Claude Code escreve: um grande com a
// mistura de uma sessão de trabalho (linhas longas), um grande denso (muitas linhas curtas) e o
// modelo de ~1 MiB do histórico; e a casa temporária onde as medidas os põem.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace uvo::medidas {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

// The division-free conversion to a double keeps fractions of a millisecond, and the steady clock
// is unaffected by changes to the system time.
inline double ms_desde(Relogio::time_point t) { return std::chrono::duration<double, std::milli>(Relogio::now() - t).count(); }

// Uma pasta temporária /tmp/uvo-bench-<nome>-XXXXXX com a casa (HOME) em raiz/casa e o
// XDG_RUNTIME_DIR na raiz, apagada no fim.
struct CasaDaMedida {
    // The constructor points HOME and XDG_RUNTIME_DIR here for the whole process, so create the
    // object before running code that reads them. A second object would take both variables over
    // from the first.
    fs::path raiz;
    explicit CasaDaMedida(const std::string& nome) {
        std::string modelo = "/tmp/uvo-bench-" + nome + "-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, hence the mutable string. It creates the folder
        // with access for its owner only.
        raiz = ::mkdtemp(modelo.data());
        ::setenv("HOME", (raiz / "casa").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", raiz.c_str(), 1);
    }
    // A copy would delete the same folder in its own destructor, while the other object still used
    // it.
    CasaDaMedida(const CasaDaMedida&) = delete;
    CasaDaMedida& operator=(const CasaDaMedida&) = delete;
    ~CasaDaMedida() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }
    // The constructor doesn't create this subfolder; the transcript writers create it along with
    // the rest of their path.
    fs::path casa() const { return raiz / "casa"; }
};

// Returns n bytes, or n + 1 when the last draw adds a two-byte piece to n - 1 bytes. The result is
// already valid inside a JSON string, with no quotes or raw newlines, so callers paste it between
// quotes without escaping.
inline std::string texto(std::mt19937& g, std::size_t n) {
    static const char kLetras[] = "abcdefghijklmnopqrstuvwxyz     .,;:ãéç\\n";
    std::string s;
    s.reserve(n + 8);
    // Both bounds are inclusive: sizeof counts the terminating NUL, so subtracting 2 makes the
    // last index the final letter and never draws the NUL.
    std::uniform_int_distribution<int> d(0, static_cast<int>(sizeof(kLetras)) - 2);
    while (s.size() < n) {
        const char c = kLetras[d(g)];
        // A drawn backslash becomes the two-character JSON escape for a newline. Accented letters
        // are drawn one byte at a time, so the next branch writes a whole character rather than
        // half of one, which would break the UTF-8.
        if (c == '\\') s += "\\n";
        else if (static_cast<unsigned char>(c) >= 0x80) s += "\xC3\xA3";  // um caractere de dois bytes
        else s += c;
    }
    return s;
}

// Um transcript com as linhas que o Claude Code escreve, na proporção de uma sessão de trabalho.
inline fs::path gerar_transcript(const fs::path& casa, std::size_t bytes) {
    const fs::path p = casa / ".claude/projects/-home-ana-proj/grande.jsonl";
    // ofstream doesn't create missing folders, so this must come before the open.
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    std::mt19937 g(42);
    // escrito counts bytes including newlines and is tested only between turns, so the file passes
    // the target by up to one turn; a target of 0 gives an empty file.
    std::size_t escrito = 0, n = 0;
    auto linha = [&](const std::string& l) {
        f << l << '\n';
        escrito += l.size() + 1;
    };
    while (escrito < bytes) {
        // The offsets keep minutes within 10 to 59 and milliseconds within 100 to 999, so no zero
        // padding is needed. Minutes wrap: n = 49 gives 10:59:00.149 and n = 50 gives
        // 10:10:00.150, so times don't rise steadily through the file.
        const std::string hora = "2025-01-01T10:" + std::to_string(10 + n % 50) + ":00." + std::to_string(100 + n % 900) + "Z";
        // The increment happens here, so the rest of the turn sees n one higher than the id:
        // toolu_0 goes with a1.cpp.
        const std::string id = "toolu_" + std::to_string(n++);
        linha(R"({"parentUuid":"p","isSidechain":false,"userType":"external","cwd":"/home/ana/proj","sessionId":"s","version":"2.0.0","gitBranch":"main","type":"user","message":{"role":"user","content":")" +
              texto(g, 200) + R"("},"uuid":"u)" + id + R"(","timestamp":")" + hora + "\"}");
        // C++ leaves the order of these texto calls open, so another compiler may spread the
        // generator's output differently over the fields; their sizes hold.
        linha(R"({"parentUuid":"u","isSidechain":false,"cwd":"/home/ana/proj","type":"assistant","message":{"id":"msg","type":"message","role":"assistant","model":"claude","content":[{"type":"thinking","thinking":")" +
              texto(g, 1500) + R"(","signature":"x"},{"type":"text","text":")" + texto(g, 800) + R"("},{"type":"tool_use","id":")" + id +
              R"(","name":"Edit","input":{"file_path":"/home/ana/proj/src/a)" + std::to_string(n % 40) + R"(.cpp","old_string":")" +
              texto(g, 600) + R"(","new_string":")" + texto(g, 700) + R"("}}],"usage":{"input_tokens":10,"output_tokens":500}},"uuid":"a","timestamp":")" +
              hora + "\"}");
        // The id repeats the one in the tool_use above, which pairs result with call. Every
        // seventh turn, first at toolu_6, carries 40000 bytes instead of 3000.
        linha(R"({"parentUuid":"a","isSidechain":false,"cwd":"/home/ana/proj","type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id +
              R"(","type":"tool_result","content":")" + texto(g, n % 7 == 0 ? 40000 : 3000) +
              R"("}]},"toolUseResult":{"filePath":"/x","structuredPatch":[{"oldStart":1,"oldLines":3,"newStart":1,"newLines":4,"lines":[" a","-b","+c","+d"]}]},"uuid":"r","timestamp":")" +
              hora + "\"}");
        linha(R"({"type":"api-request","querySource":"repl_main_thread","timestamp":")" + hora + "\"}");
        if (n % 5 == 0) linha(R"({"type":"system","subtype":"turn_duration","durationMs":12000,"timestamp":")" + hora + "\"}");
    }
    // The stream is flushed and closed as the function returns, before the caller can use the
    // path.
    return p;
}

// Muitas linhas curtas: pedidos, respostas e ferramentas pequenas, uma duração por volta.
inline fs::path gerar_transcript_denso(const fs::path& casa, std::size_t bytes) {
    const fs::path p = casa / ".claude/projects/-home-ana-proj/denso.jsonl";
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    std::mt19937 g(7);
    std::size_t escrito = 0, n = 0;
    auto linha = [&](const std::string& l) {
        f << l << '\n';
        escrito += l.size() + 1;
    };
    while (escrito < bytes) {
        const std::string hora = "2025-01-01T10:" + std::to_string(10 + n % 50) + ":00." + std::to_string(100 + n % 900) + "Z";
        const std::string id = "toolu_" + std::to_string(n++);
        linha(R"({"parentUuid":"p","type":"user","message":{"role":"user","content":")" + texto(g, 60) + R"("},"uuid":"u)" + id +
              R"(","timestamp":")" + hora + "\"}");
        linha(R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + texto(g, 90) +
              R"("}]},"timestamp":")" + hora + "\"}");
        linha(R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":")" + id +
              R"(","name":"Bash","input":{"command":"ls -la src/)" + std::to_string(n % 30) + R"(","description":"lista"}}]},"timestamp":")" +
              hora + "\"}");
        linha(R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id + R"(","type":"tool_result","content":")" +
              texto(g, 120) + R"(","is_error":false}]},"timestamp":")" + hora + "\"}");
        // Durations start at 1001, since n was already incremented, and stay between 1000 and
        // 9999.
        linha(R"({"type":"system","subtype":"turn_duration","durationMs":)" + std::to_string(1000 + n % 9000) + R"(,"timestamp":")" +
              hora + "\"}");
    }
    return p;
}

// Uma vez só: um pedido e, depois dele, o claude trabalhando sozinho (texto, Bash e resultado)
// até o tamanho pedido, sem outro pedido.
inline fs::path gerar_transcript_uma_vez(const fs::path& casa, std::size_t bytes) {
    const fs::path p = casa / ".claude/projects/-home-ana-proj/uma-vez.jsonl";
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    std::mt19937 g(11);
    std::size_t escrito = 0, n = 0;
    auto linha = [&](const std::string& l) {
        f << l << '\n';
        escrito += l.size() + 1;
    };
    // Written before the loop, so it is present even for a target of 0. It is the one user line
    // whose content is a plain string.
    linha(R"({"parentUuid":null,"type":"user","message":{"role":"user","content":"refatore o projeto inteiro"},"uuid":"u0","timestamp":"2025-01-01T10:00:00.000Z"})");
    while (escrito < bytes) {
        const std::string hora = "2025-01-01T10:" + std::to_string(10 + n % 50) + ":00." + std::to_string(100 + n % 900) + "Z";
        const std::string id = "toolu_" + std::to_string(n++);
        linha(R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + texto(g, 200) +
              R"("}]},"timestamp":")" + hora + "\"}");
        linha(R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":")" + id +
              R"(","name":"Bash","input":{"command":"make -C src/)" + std::to_string(n % 30) + R"(","description":"compila"}}]},"timestamp":")" +
              hora + "\"}");
        // Also of type user, but its content is an array holding a tool_result, which is what
        // tells it apart from a request.
        linha(R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id + R"(","type":"tool_result","content":")" +
              texto(g, 400) + R"(","is_error":false}]},"timestamp":")" + hora + "\"}");
    }
    return p;
}

// Um transcript de ~1 MiB como o Claude Code escreve: a primeira linha com a pasta e o ramo, o
// título da IA no começo, voltas de pedido, resposta, ferramenta e resultado, e o último pedido
// no fim.
inline std::string modelo_de_transcript(unsigned semente) {
    std::mt19937 g(semente);
    std::string t;
    auto linha = [&](const std::string& l) {
        t += l;
        t += '\n';
    };
    // Only this line's cwd carries the seed; the turns below use plain /home/ana/proj.
    linha(R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/ana/proj)" + std::to_string(semente) +
          R"(","sessionId":"s","version":"2.0.0","gitBranch":"main","type":"user","message":{"role":"user","content":"corrija o teste )" +
          texto(g, 80) + R"("},"uuid":"u0","timestamp":"2025-01-01T10:00:00.000Z"})");
    linha(R"({"type":"ai-title","aiTitle":"Conversa )" + std::to_string(semente) + R"(","sessionId":"s"})");
    // Stops at the first turn to reach 1044480 bytes. A turn adds roughly 3.9 KB, 3220 of it
    // filler, so the text ends close to 1 MiB; enlarging the turns moves that end.
    for (std::size_t n = 0; t.size() < (1u << 20) - 4096; ++n) {
        const std::string id = "toolu_" + std::to_string(n);
        linha(R"({"parentUuid":"p","isSidechain":false,"cwd":"/home/ana/proj","gitBranch":"main","type":"user","message":{"role":"user","content":")" +
              texto(g, 120) + R"("},"uuid":"u","timestamp":"2025-01-01T10:00:00.000Z"})");
        linha(R"({"parentUuid":"u","isSidechain":false,"cwd":"/home/ana/proj","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
              texto(g, 600) + R"("},{"type":"tool_use","id":")" + id +
              R"(","name":"Read","input":{"file_path":"/home/ana/proj/a.cpp"}}]},"uuid":"a","timestamp":"2025-01-01T10:00:01.000Z"})");
        linha(R"({"parentUuid":"a","isSidechain":false,"cwd":"/home/ana/proj","type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id +
              R"(","type":"tool_result","content":")" + texto(g, 2500) + R"("}]},"uuid":"r","timestamp":"2025-01-01T10:00:02.000Z"})");
    }
    linha(R"({"type":"last-prompt","lastPrompt":"rode os testes de novo","sessionId":"s"})");
    return t;
}

}  // namespace uvo::medidas
