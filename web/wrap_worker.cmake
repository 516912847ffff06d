# cmake -DOUT=engine.js -DPARTS=a.js;b.js -P wrap_worker.cmake: the parts,
# one after the other, as the body of the function brenvoldWorker, which
# the page never calls but turns into the source of its Worker.
file(WRITE ${OUT} "// brenvold's engine and its worker, built from the sources; the page runs it as a Worker.\n"
                  "function brenvoldWorker() {\n")
foreach(part IN LISTS PARTS)
  file(READ ${part} text)
  file(APPEND ${OUT} "${text}\n")
endforeach()
file(APPEND ${OUT} "}\n")
