# cmake -DIN=FILE -DOUT=FILE -P text_file.cmake
# Copies IN to OUT as text for DOS and Windows, as the zips ship it: CR LF
# line ends, and the few typographic characters of the texts spelt in
# ASCII, which every DOS and Windows console code page shows.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
foreach(pair "×;x" "—;-" "–;-" "−;-" "‘;'" "’;'" "“;\"" "”;\"" "…;..." "≤;<=" "≥;>=")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(REPLACE "${from}" "${to}" text "${text}")
endforeach()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
