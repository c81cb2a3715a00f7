// Cada começo do programa é um processo novo, que não lembra do anterior: nos testes, um filho por
// começo, que roda `f` e sai com o resultado dela.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

namespace uvo::teste {

inline void num_comeco_novo(const std::function<bool()>& f) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(f() ? 0 : 1);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "o começo falhou";
}

}  // namespace uvo::teste
