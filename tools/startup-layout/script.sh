i=0
while [ $i -lt 3 ]; do i=$((i + 1)); done
case $i in 3) echo "$i" ;; esac
