# Writes one text file as a C++ string constant. Arguments: IN (the file), OUT (the
# source), NAME (the constant, in namespace brindlex), HEADER (the header declaring it).
file(READ ${IN} _text)
set(_delim "BRINDLEX_EMBED")
string(FIND "${_text}" ")${_delim}\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter ${_delim}")
endif()
file(WRITE ${OUT}.tmp "// Generated from ${IN}; do not edit.\n#include \"${HEADER}\"\n\nnamespace brindlex {\n\nconst char* const ${NAME} = R\"${_delim}(${_text})${_delim}\";\n\n}  // namespace brindlex\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
