# cmake -DOUT=engine.js -DSHARED=m.js -DPARTS=a.js;b.js -P wrap_worker.cmake:
# the shared parts, for the page, then the shared parts again and the
# parts, one after the other, as the body of the function brenvoldWorker,
# which the page never calls but turns into the source of its Worker.
file(WRITE ${OUT} "// brenvold's engine and its worker, built from the sources; the page runs it as a Worker.\n")
set(shared_text "")
foreach(part IN LISTS SHARED)
  file(READ ${part} text)
  string(APPEND shared_text "${text}\n")
endforeach()
file(APPEND ${OUT} "${shared_text}function brenvoldWorker() {\n${shared_text}")
foreach(part IN LISTS PARTS)
  file(READ ${part} text)
  file(APPEND ${OUT} "${text}\n")
endforeach()
file(APPEND ${OUT} "}\n")
