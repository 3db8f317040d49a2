# Encodes the H.264 clips of the site-buffer tests with ffmpeg (x264): access-unit delimiters, SPS
# and PPS in front of every key frame, a key frame every 30 pictures, no B pictures.
#   small.h264  60 pictures 352x240 (packets of a few kilobytes)
#   grainy.h264  3 pictures 1920x1080 with heavy grain (packets of 550-800 KB)
#   huge.h264    2 pictures 1920x1080, nearly lossless grain (packets above 1.5 MB)
#   hd.h264     90 pictures 1920x1080 at about 6 Mbit/s (the benchmark's packets)
file(MAKE_DIRECTORY ${OUT})
set(common -hide_banner -loglevel error -y -f lavfi)
set(x264 -c:v libx264 -x264-params aud=1:repeat-headers=1 -g 30 -bf 0 -pix_fmt yuv420p -f h264)

function(encode name)
    if(DEFINED ONLY AND NOT ONLY STREQUAL name)
        return()
    endif()
    if(NOT DEFINED ONLY AND name STREQUAL "hd")
        return() # only the benchmark asks for it
    endif()
    execute_process(COMMAND ${FFMPEG} ${common} ${ARGN} ${x264} ${OUT}/${name}.h264.tmp
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "ffmpeg failed for ${name}: ${rc}")
    endif()
    file(RENAME ${OUT}/${name}.h264.tmp ${OUT}/${name}.h264)
endfunction()

encode(small -i testsrc2=size=352x240:rate=30 -frames:v 60 -preset veryfast)
encode(grainy -i testsrc2=size=1920x1080:rate=30 -frames:v 3 -vf noise=alls=20:allf=t -preset ultrafast -qp 30)
encode(huge -i testsrc2=size=1920x1080:rate=30 -frames:v 2 -vf noise=alls=60:allf=t -preset ultrafast -qp 18)
encode(hd -i testsrc2=size=1920x1080:rate=30 -frames:v 90 -preset veryfast -b:v 6M)
