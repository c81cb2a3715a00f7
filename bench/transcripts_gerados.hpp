#pragma once
// Transcripts grandes gerados para as medidas, com as linhas que o Claude Code escreve: um com a
// mistura de uma sessão de trabalho (linhas longas) e um denso (muitas linhas curtas).
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace uvo::medidas {

namespace fs = std::filesystem;

inline std::string texto(std::mt19937& g, std::size_t n) {
    static const char kLetras[] = "abcdefghijklmnopqrstuvwxyz     .,;:ãéç\\n";
    std::string s;
    s.reserve(n + 8);
    std::uniform_int_distribution<int> d(0, static_cast<int>(sizeof(kLetras)) - 2);
    while (s.size() < n) {
        const char c = kLetras[d(g)];
        if (c == '\\') s += "\\n";
        else if (static_cast<unsigned char>(c) >= 0x80) s += "\xC3\xA3";  // um caractere de dois bytes
        else s += c;
    }
    return s;
}

// Um transcript com as linhas que o Claude Code escreve, na proporção de uma sessão de trabalho.
inline fs::path gerar_transcript(const fs::path& casa, std::size_t bytes) {
    const fs::path p = casa / ".claude/projects/-home-ana-proj/grande.jsonl";
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    std::mt19937 g(42);
    std::size_t escrito = 0, n = 0;
    auto linha = [&](const std::string& l) {
        f << l << '\n';
        escrito += l.size() + 1;
    };
    while (escrito < bytes) {
        const std::string hora = "2025-01-01T10:" + std::to_string(10 + n % 50) + ":00." + std::to_string(100 + n % 900) + "Z";
        const std::string id = "toolu_" + std::to_string(n++);
        linha(R"({"parentUuid":"p","isSidechain":false,"userType":"external","cwd":"/home/ana/proj","sessionId":"s","version":"2.0.0","gitBranch":"main","type":"user","message":{"role":"user","content":")" +
              texto(g, 200) + R"("},"uuid":"u)" + id + R"(","timestamp":")" + hora + "\"}");
        linha(R"({"parentUuid":"u","isSidechain":false,"cwd":"/home/ana/proj","type":"assistant","message":{"id":"msg","type":"message","role":"assistant","model":"claude","content":[{"type":"thinking","thinking":")" +
              texto(g, 1500) + R"(","signature":"x"},{"type":"text","text":")" + texto(g, 800) + R"("},{"type":"tool_use","id":")" + id +
              R"(","name":"Edit","input":{"file_path":"/home/ana/proj/src/a)" + std::to_string(n % 40) + R"(.cpp","old_string":")" +
              texto(g, 600) + R"(","new_string":")" + texto(g, 700) + R"("}}],"usage":{"input_tokens":10,"output_tokens":500}},"uuid":"a","timestamp":")" +
              hora + "\"}");
        linha(R"({"parentUuid":"a","isSidechain":false,"cwd":"/home/ana/proj","type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id +
              R"(","type":"tool_result","content":")" + texto(g, n % 7 == 0 ? 40000 : 3000) +
              R"("}]},"toolUseResult":{"filePath":"/x","structuredPatch":[{"oldStart":1,"oldLines":3,"newStart":1,"newLines":4,"lines":[" a","-b","+c","+d"]}]},"uuid":"r","timestamp":")" +
              hora + "\"}");
        linha(R"({"type":"api-request","querySource":"repl_main_thread","timestamp":")" + hora + "\"}");
        if (n % 5 == 0) linha(R"({"type":"system","subtype":"turn_duration","durationMs":12000,"timestamp":")" + hora + "\"}");
    }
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
        linha(R"({"type":"system","subtype":"turn_duration","durationMs":)" + std::to_string(1000 + n % 9000) + R"(,"timestamp":")" +
              hora + "\"}");
    }
    return p;
}

}  // namespace uvo::medidas
