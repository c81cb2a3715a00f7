# Roda no cpack depois da instalação de preparo: a marca de que esta cópia é do pacote do sistema
# (o atualizador do UVO não troca essa pasta; manda atualizar pelo gerenciador de pacotes).
file(WRITE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_UVO_MARCA_DE_PACOTE}"
  "Esta cópia do UVO é do pacote uvo-p3 do sistema: quem a atualiza é o gerenciador de pacotes.\n")
