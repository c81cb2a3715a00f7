# Roda na instalação (cmake --install, cpack): escreve a entrada do menu com o caminho do programa
# instalado. Recebe UVO_ID e UVO_ENTRADA_MODELO.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/uvo-p3")
string(REPLACE "%" "%%" exec "${exec}")
# Um caminho com espaço ou outro caractere reservado vai entre aspas, com \ " ` $ escapados (a
# barra dobrada: o arquivo desfaz uma vez, a linha de comando outra).
if(exec MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\\\"" exec "${exec}")
  string(REPLACE "`" "\\\\`" exec "${exec}")
  string(REPLACE "$" "\\\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(UVO_EXEC "${exec}")
file(READ "${UVO_ENTRADA_MODELO}" modelo)
string(CONFIGURE "${modelo}" texto @ONLY)
set(destino "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${UVO_ID}.desktop")
message(STATUS "Installing: ${destino}")
file(WRITE "${destino}" "${texto}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destino}")
