# Instalação: os programas (o uvo-p3, a ferramenta e o guardião das abas, que o uvo-p3 acha ao lado
# de si) numa pasta só, <prefixo>/lib/uvo-p3 (a que a atualização troca), com links em bin/; a
# entrada do menu, o ícone (SVG e PNG de 256 px) e o metainfo do AppStream, todos com o mesmo nome
# (UVO_ID). E o pacote Debian: `cpack -G DEB` na pasta de construção.
set(UVO_INSTALACAO_GERADA ${CMAKE_BINARY_DIR}/instalacao)
file(MAKE_DIRECTORY ${UVO_INSTALACAO_GERADA}/bin)

install(TARGETS ${UVO_PROGRAMAS_DA_PASTA} RUNTIME DESTINATION ${UVO_PASTA_DO_PROGRAMA})
# O módulo da página do modo de diagnóstico (UVO_P3_EXPOR_GC), na mesma pasta.
install(TARGETS uvo-p3-pagina LIBRARY DESTINATION ${UVO_PASTA_DO_PROGRAMA})
# Links relativos: a instalação inteira pode mudar de lugar (DESTDIR do pacote, --prefix).
foreach(programa ${UVO_PROGRAMAS_NO_PATH})
  file(CREATE_LINK ../${UVO_PASTA_DO_PROGRAMA}/${programa} ${UVO_INSTALACAO_GERADA}/bin/${programa} SYMBOLIC)
  install(FILES ${UVO_INSTALACAO_GERADA}/bin/${programa} DESTINATION bin)
endforeach()

# A entrada do menu é escrita na instalação: o Exec leva o caminho do programa instalado, e o
# prefixo só se sabe então (cmake --install --prefix).
install(CODE "set(UVO_ID \"${UVO_ID}\")\nset(UVO_ENTRADA_MODELO \"${CMAKE_CURRENT_LIST_DIR}/uvo.desktop.in\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/entrada.cmake)

# O ícone de 256 px sai do SVG na construção.
add_executable(gerar-icone src/bin/gerar-icone/gerar_icone.cpp)
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
target_link_libraries(gerar-icone PRIVATE PkgConfig::PIXBUF)
add_custom_command(
  OUTPUT ${UVO_INSTALACAO_GERADA}/icone-256.png
  COMMAND gerar-icone ${CMAKE_CURRENT_LIST_DIR}/icone.svg 256 ${UVO_INSTALACAO_GERADA}/icone-256.png
  DEPENDS gerar-icone ${CMAKE_CURRENT_LIST_DIR}/icone.svg
  COMMENT "Desenhando o ícone de 256 px"
  VERBATIM)
add_custom_target(uvo_icone ALL DEPENDS ${UVO_INSTALACAO_GERADA}/icone-256.png)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icone.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${UVO_ID}.svg)
install(FILES ${UVO_INSTALACAO_GERADA}/icone-256.png DESTINATION share/icons/hicolor/256x256/apps RENAME ${UVO_ID}.png)

configure_file(${CMAKE_CURRENT_LIST_DIR}/uvo.metainfo.xml.in ${UVO_INSTALACAO_GERADA}/${UVO_ID}.metainfo.xml @ONLY)
install(FILES ${UVO_INSTALACAO_GERADA}/${UVO_ID}.metainfo.xml DESTINATION share/metainfo)

# ---- Pacote Debian ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME uvo-p3)
set(CPACK_PACKAGE_VENDOR "Vastel")
set(CPACK_PACKAGE_CONTACT "Vastel <uvo@vastel.com.br>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vastel.com.br/uvo/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sessões do Claude Code numa janela só")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "sessões do Claude Code numa janela só\n O UVO abre e acompanha várias sessões do Claude Code em abas numa só janela\n (GTK 3 com WebKitGTK), com várias contas, histórico, rotinas agendadas e a\n ferramenta de console uvo-p3-ferramenta.")
# O pacote instala em /usr: a entrada do menu é escrita com o prefixo do pacote, e não com o da
# pasta de preparo do cpack.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Depends pelas bibliotecas que os programas ligam (WebKitGTK 4.1, GTK 3, libsodium, libzip,
# ICU...), como o dpkg-shlibdeps as acha.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A libsecret e a libcurl os programas carregam só quando usam (dlopen): o dpkg-shlibdeps não as vê.
# A libcurl a partir da 7.85, a primeira com CURLOPT_PROTOCOLS_STR: numa mais velha a lista de
# protocolos de cada pedido não valeria.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, libcurl4 (>= 7.85.0)")
# A marca de pacote do sistema na pasta do programa: o atualizador do próprio UVO a vê e manda
# atualizar pelo gerenciador de pacotes.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/pacote.cmake)
# O nome é o de `marca_de_pacote_do_sistema` no atualizador.
set(CPACK_UVO_MARCA_DE_PACOTE "usr/${UVO_PASTA_DO_PROGRAMA}/instalado-por-pacote")
include(CPack)
