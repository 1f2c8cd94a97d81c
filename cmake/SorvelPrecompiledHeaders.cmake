function(sorvel_use_framework_pch target)
endfunction()
function(sorvel_use_unity_build target)
endfunction()
