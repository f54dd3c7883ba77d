run
secret.txt
