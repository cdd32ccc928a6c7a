# cmake -DIN=<splashscreen.html> -DOUT=<file> -P ProbeSplash.cmake
# The probe flavour's splash page: the real one with the probe driver loaded before </body>.
file(READ ${IN} page)
string(FIND "${page}" "  </body>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "ProbeSplash: no \"  </body>\" line in ${IN}")
endif()
string(REPLACE "  </body>" "    <script src=\"/probe.js\"></script>\n  </body>" page "${page}")
file(WRITE ${OUT} "${page}")
